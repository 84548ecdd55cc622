// The library's handles, each freed once whether or not its owner is disposed.
using System;
using System.Runtime.InteropServices;

namespace Modmanifest
{
    internal sealed class ResultHandle : SafeHandle
    {
        private ResultHandle() : base(IntPtr.Zero, true) {}

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        internal static ResultHandle Create()
        {
            var created = new ResultHandle();
            IntPtr raw;
            var status = (Status)Native.ResultNew(out raw);
            if (status != Status.Ok) throw ModManifestException.Of(status);
            created.SetHandle(raw);
            return created;
        }

        protected override bool ReleaseHandle()
        {
            return Native.ResultFree(handle) == (int)Status.Ok;
        }
    }

    internal sealed class ManifestHandle : SafeHandle
    {
        internal ManifestHandle() : base(IntPtr.Zero, true) {}

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        internal void Take(IntPtr raw)
        {
            SetHandle(raw);
        }

        protected override bool ReleaseHandle()
        {
            return Native.ManifestClose(handle) == (int)Status.Ok;
        }
    }
}
