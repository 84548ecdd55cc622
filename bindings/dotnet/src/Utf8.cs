// Text between .NET strings and the library's UTF-8 bytes. A path going in is
// refused, not mended: a lone surrogate or a NUL would name another file.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Modmanifest
{
    internal static class Utf8
    {
        private static readonly Encoding Strict = new UTF8Encoding(false, true);
        // Names on Linux need not be UTF-8: they are shown with U+FFFD where a
        // byte is not, and kept exactly beside.
        private static readonly Encoding Lenient = new UTF8Encoding(false, false);

        // The NUL-ended UTF-8 of `text`, the name of an argument being `what`.
        internal static byte[] ToNulEnded(string text, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
            if (text.IndexOf('\0') >= 0) throw new ArgumentException("a path cannot hold a NUL character", what);
            byte[] bytes;
            try
            {
                bytes = Strict.GetBytes(text);
            }
            catch (EncoderFallbackException)
            {
                throw new ArgumentException("the text holds a lone UTF-16 surrogate: it has no UTF-8 form", what);
            }
            var ended = new byte[bytes.Length + 1];
            Buffer.BlockCopy(bytes, 0, ended, 0, bytes.Length);
            return ended;
        }

        internal static string Decode(byte[] bytes)
        {
            return bytes == null ? null : Lenient.GetString(bytes);
        }

        internal static byte[] Bytes(IntPtr text, UIntPtr size)
        {
            if (text == IntPtr.Zero) return null;
            var bytes = new byte[checked((int)size.ToUInt64())];
            Marshal.Copy(text, bytes, 0, bytes.Length);
            return bytes;
        }

        internal static byte[] BytesOfNulEnded(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            return Bytes(text, new UIntPtr((ulong)length));
        }

        internal static string FromNulEnded(IntPtr text)
        {
            return Decode(BytesOfNulEnded(text));
        }
    }
}
