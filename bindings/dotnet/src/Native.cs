// The C interface of libmodmanifest 1.0 as .NET sees it: its structures, with
// size_t as UIntPtr, and the signatures of its functions, bound on first use.
using System;
using System.Runtime.InteropServices;

namespace Modmanifest
{
    internal static class Native
    {
        internal const int VersionMajor = 1;
        internal const int VersionNumber = 10000;

        [StructLayout(LayoutKind.Sequential)]
        internal struct Options
        {
            internal UIntPtr Size;
            internal IntPtr Progress;
            internal IntPtr Finding;
            internal IntPtr Context;
            internal uint ProgressIntervalMs;
            internal IntPtr ManifestPath;
            internal IntPtr ManifestBytes;
            internal UIntPtr ManifestSize;
            internal IntPtr Paths;
            internal UIntPtr PathCount;
            internal int KeepFindings;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Counts
        {
            internal UIntPtr Size;
            internal ulong FilesWritten;
            internal ulong Checked;
            internal ulong Changed;
            internal ulong Missing;
            internal ulong Extra;
            internal ulong Unreadable;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Error
        {
            internal UIntPtr Size;
            internal int Kind;
            internal int SystemError;
            internal IntPtr Path;
            internal UIntPtr PathSize;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Progress
        {
            internal UIntPtr Size;
            internal ulong FilesDone;
            internal ulong BytesDone;
            internal ulong BytesExpected;
            internal IntPtr Path;
            internal UIntPtr PathSize;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Finding
        {
            internal UIntPtr Size;
            internal int Kind;
            internal IntPtr Path;
            internal UIntPtr PathSize;
            internal IntPtr Shown;
            internal IntPtr Reason;
            internal int ErrorKind;
            internal int SystemError;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Line
        {
            internal UIntPtr Size;
            internal IntPtr Path;
            internal UIntPtr PathSize;
            internal ulong FileSize;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)]
            internal byte[] Digest;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 65)]
            internal byte[] DigestHex;
        }

        internal static UIntPtr SizeOf<T>()
        {
            return new UIntPtr((ulong)Marshal.SizeOf<T>());
        }

        // Whether a structure the library handed over, `size` bytes long, holds
        // the member `member` of T.
        internal static bool Has<T>(UIntPtr size, string member, int memberSize)
        {
            return (ulong)Marshal.OffsetOf<T>(member).ToInt64() + (ulong)memberSize <= size.ToUInt64();
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ProgressFn(IntPtr context, IntPtr progress);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int FindingFn(IntPtr context, IntPtr finding);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int NumberFn();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr TextFn();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr StatusTextFn(int status);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int NewFn(out IntPtr handle);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int FreeFn(IntPtr handle);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int MessageFn(IntPtr result, out IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int CountsFn(IntPtr result, ref Counts counts);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ExitStatusFn(IntPtr result, out int exitStatus);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ErrorFn(IntPtr result, ref Error error);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int RunFn(byte[] directory, ref Options options, IntPtr result);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int HashFileFn(byte[] path, ref Line line, IntPtr result);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int OpenFn(byte[] path, out IntPtr manifest, IntPtr result);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int NextFn(IntPtr manifest, ref Line line);

        private static T Bound<T>(ref T slot, string name) where T : class
        {
            // Two threads may bind at once: both get the same function.
            return slot ?? (slot = Library.Bind<T>(name));
        }

        private static TextFn version, compressions;
        private static NumberFn versionNumber;
        private static StatusTextFn statusName, statusText;
        private static NewFn resultNew;
        private static FreeFn resultFree, manifestClose;
        private static MessageFn resultMessage;
        private static CountsFn resultCounts;
        private static ExitStatusFn resultExitStatus;
        private static ErrorFn resultError;
        private static RunFn writeManifest, verify;
        private static HashFileFn hashFile;
        private static OpenFn manifestOpen;
        private static NextFn manifestNext;

        internal static TextFn Version { get { return Bound(ref version, "mm_version"); } }
        internal static NumberFn VersionNumberOf { get { return Bound(ref versionNumber, "mm_version_number"); } }
        internal static TextFn Compressions { get { return Bound(ref compressions, "mm_compressions"); } }
        internal static StatusTextFn StatusName { get { return Bound(ref statusName, "mm_status_name"); } }
        internal static StatusTextFn StatusText { get { return Bound(ref statusText, "mm_status_text"); } }
        internal static NewFn ResultNew { get { return Bound(ref resultNew, "mm_result_new"); } }
        internal static FreeFn ResultFree { get { return Bound(ref resultFree, "mm_result_free"); } }
        internal static MessageFn ResultMessage { get { return Bound(ref resultMessage, "mm_result_message"); } }
        internal static CountsFn ResultCounts { get { return Bound(ref resultCounts, "mm_result_counts"); } }
        internal static ExitStatusFn ResultExitStatus
        {
            get { return Bound(ref resultExitStatus, "mm_result_exit_status"); }
        }
        internal static ErrorFn ResultError { get { return Bound(ref resultError, "mm_result_error"); } }
        internal static RunFn WriteManifest { get { return Bound(ref writeManifest, "mm_write_manifest"); } }
        internal static RunFn Verify { get { return Bound(ref verify, "mm_verify"); } }
        internal static HashFileFn HashFile { get { return Bound(ref hashFile, "mm_hash_file"); } }
        internal static OpenFn ManifestOpen { get { return Bound(ref manifestOpen, "mm_manifest_open"); } }
        internal static NextFn ManifestNext { get { return Bound(ref manifestNext, "mm_manifest_next"); } }
        internal static FreeFn ManifestClose { get { return Bound(ref manifestClose, "mm_manifest_close"); } }
    }
}
