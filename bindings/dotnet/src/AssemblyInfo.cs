using System.Reflection;

[assembly: AssemblyTitle("Modmanifest")]
[assembly: AssemblyDescription("The mod manifest writer and verifier of libmodmanifest, over P/Invoke")]
// The library's version, MM_VERSION of its header (the build checks that they agree).
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: AssemblyInformationalVersion("1.0.0")]
