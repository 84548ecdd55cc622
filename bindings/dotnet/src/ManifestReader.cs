// The lines of one manifest, read whole when it is opened. Enumerating it to
// its end, or disposing it, frees the library's handle.
using System;
using System.Collections;
using System.Collections.Generic;

namespace Modmanifest
{
    public sealed class ManifestReader : IEnumerable<ManifestLine>, IDisposable
    {
        private readonly ManifestHandle manifest = new ManifestHandle();
        private bool enumerated;

        internal ManifestReader(string path)
        {
            var name = Utf8.ToNulEnded(path, "path");
            using (var handle = ResultHandle.Create())
            {
                IntPtr raw;
                var status = (Status)Native.ManifestOpen(name, out raw, handle.DangerousGetHandle());
                if (raw != IntPtr.Zero) manifest.Take(raw);
                if (status != Status.Ok)
                {
                    manifest.Dispose();
                    throw ModManifest.Failure(status, handle);
                }
            }
        }

        public IEnumerator<ManifestLine> GetEnumerator()
        {
            if (enumerated) throw new InvalidOperationException("a ManifestReader's lines can be enumerated once");
            if (manifest.IsClosed) throw new ObjectDisposedException("ManifestReader");
            enumerated = true;
            return Read();
        }

        IEnumerator IEnumerable.GetEnumerator()
        {
            return GetEnumerator();
        }

        private IEnumerator<ManifestLine> Read()
        {
            try
            {
                while (true)
                {
                    if (manifest.IsClosed) throw new ObjectDisposedException("ManifestReader");
                    var line = Lines.Empty();
                    var status = (Status)Native.ManifestNext(manifest.DangerousGetHandle(), ref line);
                    if (status == Status.End) yield break;
                    if (status != Status.Ok) throw ModManifestException.Of(status);
                    yield return Lines.Convert(line);
                }
            }
            finally
            {
                Dispose();
            }
        }

        public void Dispose()
        {
            manifest.Dispose();
        }
    }

    internal static class Lines
    {
        internal static Native.Line Empty()
        {
            return new Native.Line {
                Size = Native.SizeOf<Native.Line>(),
                Digest = new byte[32],
                DigestHex = new byte[65],
            };
        }

        internal static ManifestLine Convert(Native.Line line)
        {
            var pathBytes = Utf8.Bytes(line.Path, line.PathSize);
            return new ManifestLine {
                Path = Utf8.Decode(pathBytes),
                PathBytes = pathBytes,
                Size = line.FileSize,
                Digest = line.Digest,
                DigestHex = System.Text.Encoding.ASCII.GetString(line.DigestHex, 0, 64),
            };
        }
    }
}
