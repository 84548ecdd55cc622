// One call into the library: its options as the library reads them, the
// callbacks that carry progress, findings and cancelling across, and what is
// pinned for the call's length. Nothing thrown in a caller's handler crosses
// the library's frames: it stops the call and is thrown again once it returns.
using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Modmanifest
{
    internal sealed class Call : IDisposable
    {
        internal Native.Options Options;

        private readonly IProgress<ProgressReport> progress;
        private readonly CancellationToken token;
        private readonly VerifyOptions verifying;
        private readonly List<Finding> findings = new List<Finding>();
        private readonly List<GCHandle> pinned = new List<GCHandle>();
        // Held here so that the collector keeps them while the library may call them.
        private readonly Native.ProgressFn onProgress;
        private readonly Native.FindingFn onFinding;
        private ExceptionDispatchInfo raised;

        internal Call(WriteOptions options, IProgress<ProgressReport> progress, CancellationToken token)
        {
            this.progress = progress;
            this.token = token;
            verifying = options as VerifyOptions;
            Options.Size = Native.SizeOf<Native.Options>();
            if (options != null) Options.ProgressIntervalMs = Milliseconds(options.ProgressInterval);
            if (progress != null || token.CanBeCanceled)
            {
                onProgress = OnProgress;
                Options.Progress = Marshal.GetFunctionPointerForDelegate(onProgress);
            }
            if (verifying != null)
            {
                if (verifying.KeepFindings || verifying.HasFindingHandlers || token.CanBeCanceled)
                {
                    onFinding = OnFinding;
                    Options.Finding = Marshal.GetFunctionPointerForDelegate(onFinding);
                }
                try
                {
                    PinManifest();
                }
                catch
                {
                    Dispose();
                    throw;
                }
            }
        }

        internal IReadOnlyList<Finding> Findings
        {
            get { return findings.AsReadOnly(); }
        }

        private static uint Milliseconds(TimeSpan interval)
        {
            if (interval < TimeSpan.Zero || interval.TotalMilliseconds > uint.MaxValue)
                throw new ArgumentOutOfRangeException("options", "ProgressInterval must lie between 0 and 49 days");
            // Zero asks for the default: a shorter interval than a millisecond is one.
            return (uint)Math.Ceiling(interval.TotalMilliseconds);
        }

        private IntPtr Pin(object data)
        {
            var handle = GCHandle.Alloc(data, GCHandleType.Pinned);
            pinned.Add(handle);
            return handle.AddrOfPinnedObject();
        }

        private void PinManifest()
        {
            if (verifying.ManifestPath != null)
                Options.ManifestPath = Pin(Utf8.ToNulEnded(verifying.ManifestPath, "options.ManifestPath"));
            if (verifying.ManifestBytes != null)
            {
                // A pinned empty array may have no address: one byte stands for it.
                var bytes = verifying.ManifestBytes.Length == 0 ? new byte[1] : verifying.ManifestBytes;
                Options.ManifestBytes = Pin(bytes);
                Options.ManifestSize = new UIntPtr((ulong)verifying.ManifestBytes.Length);
            }
            if (verifying.Paths != null)
            {
                var paths = new IntPtr[Math.Max(1, verifying.Paths.Count)];
                for (int i = 0; i < verifying.Paths.Count; ++i)
                    paths[i] = Pin(Utf8.ToNulEnded(verifying.Paths[i], "options.Paths"));
                Options.Paths = Pin(paths);
                Options.PathCount = new UIntPtr((ulong)verifying.Paths.Count);
            }
        }

        // Non-zero stops the call.
        private int Answer()
        {
            return raised != null || token.IsCancellationRequested ? 1 : 0;
        }

        private int OnProgress(IntPtr context, IntPtr figures)
        {
            try
            {
                if (progress != null && raised == null)
                {
                    var told = Marshal.PtrToStructure<Native.Progress>(figures);
                    var pathBytes = Native.Has<Native.Progress>(told.Size, "PathSize", IntPtr.Size)
                                        ? Utf8.Bytes(told.Path, told.PathSize)
                                        : null;
                    progress.Report(new ProgressReport {
                        FilesDone = told.FilesDone,
                        BytesDone = told.BytesDone,
                        BytesExpected = told.BytesExpected,
                        Path = Utf8.Decode(pathBytes),
                        PathBytes = pathBytes,
                    });
                }
            }
            catch (Exception e)
            {
                raised = ExceptionDispatchInfo.Capture(e);
            }
            return Answer();
        }

        private int OnFinding(IntPtr context, IntPtr found)
        {
            try
            {
                if (raised == null)
                {
                    var finding = Convert(Marshal.PtrToStructure<Native.Finding>(found));
                    if (verifying.KeepFindings) findings.Add(finding);
                    verifying.Raise(finding);
                }
            }
            catch (Exception e)
            {
                raised = ExceptionDispatchInfo.Capture(e);
            }
            return Answer();
        }

        private static Finding Convert(Native.Finding found)
        {
            var pathBytes = Utf8.Bytes(found.Path, found.PathSize);
            return new Finding {
                Kind = (FindingKind)found.Kind,
                Path = Utf8.Decode(pathBytes),
                PathBytes = pathBytes,
                Shown = Utf8.FromNulEnded(found.Shown),
                Reason = Utf8.FromNulEnded(found.Reason),
                ErrorKind = (ErrorKind)found.ErrorKind,
                SystemError = found.SystemError,
            };
        }

        // After the library returned: what a handler threw, or the cancelling
        // the caller asked for, before any status.
        internal void Settle(Status status)
        {
            GC.KeepAlive(onProgress);
            GC.KeepAlive(onFinding);
            if (raised != null) raised.Throw();
            if (status == Status.Cancelled && token.IsCancellationRequested) throw new OperationCanceledException(token);
        }

        public void Dispose()
        {
            foreach (var handle in pinned) handle.Free();
            pinned.Clear();
        }
    }
}
