// What the calls give: statuses, counts, findings, progress, manifest lines.
using System;
using System.Collections.Generic;

namespace Modmanifest
{
    // How a call ended: outcomes below 64, errors from 64 on (IsError).
    public enum Status
    {
        Ok = 0,
        PassedOver = 1,
        NotAMod = 2,
        Differs = 3,
        End = 4,
        Failed = 64,
        Unchecked = 65,
        Cancelled = 66,
        BadArgument = 67,
        NoMemory = 68,
        Unexpected = 69,
    }

    // What a failure was, as the system told it; new kinds may come later.
    public enum ErrorKind
    {
        None = 0,
        NotFound,
        AccessDenied,
        DiskFull,
        NameRefused,
        ChangedWhileRead,
        TooManyOpenFiles,
        BeingWritten,
        MalformedManifest,
        NotADirectory,
        Io,
        Other,
    }

    public enum FindingKind
    {
        Changed = 0,
        Missing = 1,
        Extra = 2,
        Unreadable = 3,
    }

    public sealed class Counts
    {
        // The writer: the whole lines that reached the manifest, however the call ended.
        public ulong FilesWritten { get; internal set; }
        // The verifier: the files checked, found or missing.
        public ulong Checked { get; internal set; }
        public ulong Changed { get; internal set; }
        public ulong Missing { get; internal set; }
        public ulong Extra { get; internal set; }
        public ulong Unreadable { get; internal set; }
    }

    // A failure's kind, the system's error number (errno, or a Win32 code on
    // Windows; 0 if none) and the path it concerns (null if none).
    public sealed class ErrorInfo
    {
        public ErrorKind Kind { get; internal set; }
        public int SystemError { get; internal set; }
        public string Path { get; internal set; }
        public byte[] PathBytes { get; internal set; }
    }

    public sealed class ProgressReport
    {
        public ulong FilesDone { get; internal set; }
        public ulong BytesDone { get; internal set; }
        // The verifier: the bytes its manifest lists; the writer: 0.
        public ulong BytesExpected { get; internal set; }
        // The file met last, in manifest form ('\' between components); null at the start and the end.
        public string Path { get; internal set; }
        public byte[] PathBytes { get; internal set; }
    }

    public sealed class Finding
    {
        public FindingKind Kind { get; internal set; }
        // In manifest form, '\' between components; "" for the mod directory itself.
        public string Path { get; internal set; }
        // The path's own bytes, which on Linux need not be UTF-8.
        public byte[] PathBytes { get; internal set; }
        // The path as the verifier prints it, every byte a terminal could act on escaped.
        public string Shown { get; internal set; }
        // Unreadable: why, as the verifier says it; otherwise null.
        public string Reason { get; internal set; }
        public ErrorKind ErrorKind { get; internal set; }
        public int SystemError { get; internal set; }

        public override string ToString()
        {
            return Kind.ToString().ToLowerInvariant() + " " + Shown;
        }
    }

    public sealed class FindingEventArgs : EventArgs
    {
        internal FindingEventArgs(Finding finding)
        {
            Finding = finding;
        }

        public Finding Finding { get; private set; }
    }

    public sealed class ManifestLine
    {
        // As the line holds it, '\' between components.
        public string Path { get; internal set; }
        public byte[] PathBytes { get; internal set; }
        public ulong Size { get; internal set; }
        public byte[] Digest { get; internal set; }
        // 64 lowercase hexadecimal digits.
        public string DigestHex { get; internal set; }

        public override string ToString()
        {
            return Path + "\t" + Size + "\t" + DigestHex;
        }
    }

    public class CallResult
    {
        public Status Status { get; internal set; }
        // The program's exit status for this one directory: modmanifest 0 or 1,
        // modmanifest-verify 0, 1 or 2.
        public int ExitStatus { get; internal set; }
        // The line the program prints on standard error, or "".
        public string Message { get; internal set; }
        public Counts Counts { get; internal set; }
        // What went wrong, where something did (a verifier's MM_UNCHECKED); else null.
        public ErrorInfo Error { get; internal set; }
    }

    public sealed class WriteResult : CallResult {}

    public sealed class VerifyResult : CallResult
    {
        // In the order the verifier prints them (empty when KeepFindings is off).
        public IReadOnlyList<Finding> Findings { get; internal set; }
    }

    public class WriteOptions
    {
        // How often progress is told on the way; zero is the library's default (10 ms).
        public TimeSpan ProgressInterval { get; set; }
    }

    public sealed class VerifyOptions : WriteOptions
    {
        public VerifyOptions()
        {
            KeepFindings = true;
        }

        // The manifest to check against, in place of DIR/mod.manifest.
        public string ManifestPath { get; set; }
        // A manifest in memory, in place of a file.
        public byte[] ManifestBytes { get; set; }
        // Only these listed paths (manifest form) are checked, nothing else is walked.
        public IList<string> Paths { get; set; }
        // Whether the result lists the findings (the event is raised either way).
        public bool KeepFindings { get; set; }

        // Raised for each finding as it is made, on the thread of the call.
        public event EventHandler<FindingEventArgs> FindingFound;

        internal bool HasFindingHandlers
        {
            get { return FindingFound != null; }
        }

        internal void Raise(Finding finding)
        {
            var handlers = FindingFound;
            if (handlers != null) handlers(this, new FindingEventArgs(finding));
        }
    }
}
