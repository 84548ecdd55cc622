using System.Reflection;

[assembly: AssemblyTitle("Modmanifest")]
[assembly: AssemblyDescription("The mod manifest writer and verifier of libmodmanifest, over P/Invoke")]
// The project's version, cmake/version.cmake's (scripts/test-dotnet.sh checks that they agree).
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: AssemblyInformationalVersion("1.0.0")]
