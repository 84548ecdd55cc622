// The writer, the verifier and the manifest reader of libmodmanifest. Each
// call runs on the caller's thread; its Async form runs it on the thread pool,
// where progress is reported and the FindingFound event raised (a
// System.Progress<T> posts reports to the context it was made in, a UI
// thread's, or where there is none to the pool, in no set order). A
// cancelled token stops a call at its next progress or finding, with
// OperationCanceledException; one cancelled at the call's last report changes
// nothing, as the call is then done.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;

namespace Modmanifest
{
    public static class ModManifest
    {
        // The version of the library that runs, "MAJOR.MINOR.PATCH".
        public static string Version
        {
            get { return Utf8.FromNulEnded(Native.Version()); }
        }

        public static int VersionNumber
        {
            get { return Native.VersionNumberOf(); }
        }

        // The SHA-256 compressions in use, for a bug report.
        public static string Compressions
        {
            get { return Utf8.FromNulEnded(Native.Compressions()); }
        }

        // "MM_OK", "MM_DIFFERS", ...: the library's name of the status.
        public static string StatusName(Status status)
        {
            return Utf8.FromNulEnded(Native.StatusName((int)status));
        }

        public static string StatusText(Status status)
        {
            return Utf8.FromNulEnded(Native.StatusText((int)status));
        }

        public static bool IsError(Status status)
        {
            return (int)status >= 64;
        }

        // Writes directory/mod.manifest as modmanifest does for that argument.
        // Ok, PassedOver (nothing there, or a file) or NotAMod; a manifest not
        // written whole throws ModManifestException.
        public static WriteResult WriteManifest(string directory, WriteOptions options = null,
                                                IProgress<ProgressReport> progress = null,
                                                CancellationToken cancellationToken = default(CancellationToken))
        {
            var result = new WriteResult();
            Run(Native.WriteManifest, directory, options, progress, cancellationToken, result);
            return result;
        }

        public static Task<WriteResult> WriteManifestAsync(
            string directory, WriteOptions options = null, IProgress<ProgressReport> progress = null,
            CancellationToken cancellationToken = default(CancellationToken))
        {
            Utf8.ToNulEnded(directory, "directory");  // a bad argument is thrown here, not by the task
            return Task.Run(() => WriteManifest(directory, options, progress, cancellationToken), cancellationToken);
        }

        // Checks the tree of `directory` as modmanifest-verify does: Ok,
        // Differs or Unchecked (exit status 0, 1, 2), or PassedOver, NotAMod.
        public static VerifyResult Verify(string directory, VerifyOptions options = null,
                                          IProgress<ProgressReport> progress = null,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            var result = new VerifyResult();
            result.Findings = Run(Native.Verify, directory, options ?? new VerifyOptions(), progress,
                                  cancellationToken, result);
            return result;
        }

        public static Task<VerifyResult> VerifyAsync(string directory, VerifyOptions options = null,
                                                     IProgress<ProgressReport> progress = null,
                                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            Utf8.ToNulEnded(directory, "directory");  // a bad argument is thrown here, not by the task
            return Task.Run(() => Verify(directory, options, progress, cancellationToken), cancellationToken);
        }

        // The line the writer would write for the file at `path`, read under
        // the writer's rules; its Path is the last component of `path`.
        public static ManifestLine HashFile(string path)
        {
            var name = Utf8.ToNulEnded(path, "path");
            using (var handle = ResultHandle.Create())
            {
                var line = Lines.Empty();
                var status = (Status)Native.HashFile(name, ref line, handle.DangerousGetHandle());
                if (status != Status.Ok) throw Failure(status, handle);
                return Lines.Convert(line);
            }
        }

        public static Task<ManifestLine> HashFileAsync(string path,
                                                       CancellationToken cancellationToken = default(CancellationToken))
        {
            Utf8.ToNulEnded(path, "path");  // a bad argument is thrown here, not by the task
            return Task.Run(() => HashFile(path), cancellationToken);
        }

        // The lines of the manifest file at `path`, read whole and strictly
        // now (a manifest that cannot be read or breaks the format throws
        // here), handed out in order; to be enumerated once.
        public static ManifestReader ReadManifest(string path)
        {
            return new ManifestReader(path);
        }

        public static Task<IReadOnlyList<ManifestLine>> ReadManifestAsync(
            string path, CancellationToken cancellationToken = default(CancellationToken))
        {
            Utf8.ToNulEnded(path, "path");
            return Task.Run(() => {
                using (var reader = ReadManifest(path))
                {
                    IReadOnlyList<ManifestLine> lines = reader.ToList().AsReadOnly();
                    return lines;
                }
            }, cancellationToken);
        }

        private static IReadOnlyList<Finding> Run(Native.RunFn function, string directory, WriteOptions options,
                                                  IProgress<ProgressReport> progress, CancellationToken token,
                                                  CallResult result)
        {
            var name = Utf8.ToNulEnded(directory, "directory");
            token.ThrowIfCancellationRequested();
            bool verifying = options is VerifyOptions;
            using (var handle = ResultHandle.Create())
            using (var call = new Call(options, progress, token))
            {
                var status = (Status)function(name, ref call.Options, handle.DangerousGetHandle());
                call.Settle(status);
                bool outcome = status == Status.Ok || status == Status.PassedOver || status == Status.NotAMod ||
                               (verifying && (status == Status.Differs || status == Status.Unchecked));
                if (!outcome) throw Failure(status, handle);
                Fill(result, status, handle);
                return call.Findings;
            }
        }

        private static void Fill(CallResult result, Status status, ResultHandle handle)
        {
            IntPtr raw = handle.DangerousGetHandle();
            IntPtr message;
            int exitStatus;
            var counts = new Native.Counts { Size = Native.SizeOf<Native.Counts>() };
            var error = new Native.Error { Size = Native.SizeOf<Native.Error>() };
            Native.ResultMessage(raw, out message);
            Native.ResultExitStatus(raw, out exitStatus);
            Native.ResultCounts(raw, ref counts);
            Native.ResultError(raw, ref error);
            result.Status = status;
            result.ExitStatus = exitStatus;
            result.Message = Utf8.FromNulEnded(message) ?? "";
            result.Counts = new Counts {
                FilesWritten = counts.FilesWritten,
                Checked = counts.Checked,
                Changed = counts.Changed,
                Missing = counts.Missing,
                Extra = counts.Extra,
                Unreadable = counts.Unreadable,
            };
            if ((ErrorKind)error.Kind != ErrorKind.None)
            {
                var pathBytes = Utf8.Bytes(error.Path, error.PathSize);
                result.Error = new ErrorInfo {
                    Kind = (ErrorKind)error.Kind,
                    SystemError = error.SystemError,
                    Path = Utf8.Decode(pathBytes),
                    PathBytes = pathBytes,
                };
            }
        }

        internal static ModManifestException Failure(Status status, ResultHandle handle)
        {
            var told = new CallResult();
            Fill(told, status, handle);
            var message = told.Message.Length > 0 ? told.Message : StatusText(status);
            return new ModManifestException(status, message, told.Error, told.ExitStatus, told.Counts);
        }
    }
}
