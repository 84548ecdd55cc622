using System;

namespace Modmanifest
{
    // A call that failed: the library's status, the kind of failure, the
    // system's error number and the path, with the program's message.
    public class ModManifestException : Exception
    {
        internal ModManifestException(Status status, string message, ErrorInfo error, int exitStatus, Counts counts)
            : base(message)
        {
            Status = status;
            Error = error ?? new ErrorInfo();
            ExitStatus = exitStatus;
            Counts = counts ?? new Counts();
        }

        public Status Status { get; private set; }
        public ErrorKind Kind
        {
            get { return Error.Kind; }
        }
        public int SystemError
        {
            get { return Error.SystemError; }
        }
        public string Path
        {
            get { return Error.Path; }
        }
        public byte[] PathBytes
        {
            get { return Error.PathBytes; }
        }
        public ErrorInfo Error { get; private set; }
        // The exit status the program would give.
        public int ExitStatus { get; private set; }
        // What the call had done when it failed (the writer's lines written, for one).
        public Counts Counts { get; private set; }

        // A failure with no result to tell more: the status's own text.
        internal static ModManifestException Of(Status status)
        {
            return new ModManifestException(status, ModManifest.StatusText(status), null, 2, null);
        }
    }
}
