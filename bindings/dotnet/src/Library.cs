// Finds libmodmanifest and binds its functions by name. The library is loaded
// by hand, not by DllImport, so that one assembly finds it under one rule on
// Mono and .NET alike: MODMANIFEST_LIBRARY names the file, else the system
// finds libmodmanifest.so.1 (modmanifest.dll, libmodmanifest.1.dylib).
using System;
using System.Runtime.InteropServices;

namespace Modmanifest
{
    internal static class Library
    {
        private static readonly object Gate = new object();
        private static IntPtr module;

        private static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        private static bool IsMac
        {
            get { return RuntimeInformation.IsOSPlatform(OSPlatform.OSX); }
        }

        internal static string DefaultName
        {
            get
            {
                if (IsWindows) return "modmanifest.dll";
                return IsMac ? "libmodmanifest.1.dylib" : "libmodmanifest.so.1";
            }
        }

        private static IntPtr Module
        {
            get
            {
                lock (Gate)
                {
                    if (module == IntPtr.Zero) module = Load();
                    return module;
                }
            }
        }

        private static IntPtr Load()
        {
            string named = Environment.GetEnvironmentVariable("MODMANIFEST_LIBRARY");
            string name = string.IsNullOrEmpty(named) ? DefaultName : named;
            IntPtr loaded = IsWindows ? LoadLibraryW(name) : Posix.Open(name);
            if (loaded == IntPtr.Zero)
            {
                string why = IsWindows ? "Windows error " + Marshal.GetLastWin32Error() : Posix.LastError();
                throw new DllNotFoundException("libmodmanifest could not be loaded from " + name + ": " + why);
            }
            var number = Marshal.GetDelegateForFunctionPointer<Native.NumberFn>(Symbol(loaded, "mm_version_number"))();
            if (number / 10000 != Native.VersionMajor || number < Native.VersionNumber)
            {
                throw new DllNotFoundException(name + " is libmodmanifest " + number / 10000 + "." +
                                               number / 100 % 100 + "." + number % 100 + "; this binding needs " +
                                               Native.VersionMajor + "." + Native.VersionNumber / 100 % 100 +
                                               " or a later " + Native.VersionMajor + ".x");
            }
            return loaded;
        }

        private static IntPtr Symbol(IntPtr loaded, string name)
        {
            IntPtr address = IsWindows ? GetProcAddress(loaded, name) : Posix.Symbol(loaded, name);
            if (address == IntPtr.Zero)
                throw new EntryPointNotFoundException("libmodmanifest has no function " + name);
            return address;
        }

        internal static T Bind<T>(string name) where T : class
        {
            return Marshal.GetDelegateForFunctionPointer<T>(Symbol(Module, name));
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string name);

        [DllImport("kernel32", CharSet = CharSet.Ansi, BestFitMapping = false)]
        private static extern IntPtr GetProcAddress(IntPtr module, string name);

        // dlopen lives in libdl before glibc 2.34 and in libc from then on
        // (libdl.so.2 stays, empty); other systems have it in their libc.
        private static class Posix
        {
            private const int Now = 2;

            internal static IntPtr Open(string name)
            {
                try
                {
                    return Dl.dlopen(name, Now);
                }
                catch (DllNotFoundException)
                {
                    return C.dlopen(name, Now);
                }
            }

            internal static IntPtr Symbol(IntPtr loaded, string name)
            {
                try
                {
                    return Dl.dlsym(loaded, name);
                }
                catch (DllNotFoundException)
                {
                    return C.dlsym(loaded, name);
                }
            }

            internal static string LastError()
            {
                IntPtr text;
                try
                {
                    text = Dl.dlerror();
                }
                catch (DllNotFoundException)
                {
                    text = C.dlerror();
                }
                return text == IntPtr.Zero ? "unknown error" : Utf8.FromNulEnded(text);
            }

            private static class Dl
            {
                [DllImport("libdl.so.2")]
                internal static extern IntPtr dlopen(string name, int flags);
                [DllImport("libdl.so.2")]
                internal static extern IntPtr dlsym(IntPtr module, string name);
                [DllImport("libdl.so.2")]
                internal static extern IntPtr dlerror();
            }

            private static class C
            {
                [DllImport("libc")]
                internal static extern IntPtr dlopen(string name, int flags);
                [DllImport("libc")]
                internal static extern IntPtr dlsym(IntPtr module, string name);
                [DllImport("libc")]
                internal static extern IntPtr dlerror();
            }
        }
    }
}
