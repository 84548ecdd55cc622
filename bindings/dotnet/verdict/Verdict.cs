// Verifies one mod directory through the C# binding and prints the verdict
// as one line of JSON, for the table that holds every binding to one verdict:
//     mono Verdict.exe DIR
// {"status": "MM_DIFFERS", "exit": 1, "counts": {...}, "findings": [["changed", "data\\a.txt"], ...]}
using System;
using System.IO;
using System.Linq;
using System.Text;
using Modmanifest;

internal static class Verdict
{
    private static int Main(string[] arguments)
    {
        if (arguments.Length != 1)
        {
            Console.Error.WriteLine("usage: Verdict.exe DIR");
            return 2;
        }
        Status status;
        int exitStatus;
        Counts counts;
        Finding[] findings;
        try
        {
            var result = ModManifest.Verify(arguments[0]);
            status = result.Status;
            exitStatus = result.ExitStatus;
            counts = result.Counts;
            findings = result.Findings.ToArray();
        }
        catch (ModManifestException e)
        {
            status = e.Status;
            exitStatus = e.ExitStatus;
            counts = e.Counts;
            findings = new Finding[0];
        }
        var line = new StringBuilder();
        line.Append("{\"status\": ").Append(Quoted(ModManifest.StatusName(status)));
        line.Append(", \"exit\": ").Append(exitStatus);
        line.Append(", \"counts\": {\"checked\": ").Append(counts.Checked);
        line.Append(", \"changed\": ").Append(counts.Changed);
        line.Append(", \"missing\": ").Append(counts.Missing);
        line.Append(", \"extra\": ").Append(counts.Extra);
        line.Append(", \"unreadable\": ").Append(counts.Unreadable).Append("}, \"findings\": [");
        line.Append(string.Join(", ", findings.Select(f => "[" + Quoted(f.Kind.ToString().ToLowerInvariant()) + ", " +
                                                           Quoted(f.Path) + "]")));
        line.Append("]}\n");
        // ASCII alone, whatever the console's encoding: every other character is escaped.
        var bytes = Encoding.ASCII.GetBytes(line.ToString());
        using (var output = Console.OpenStandardOutput()) output.Write(bytes, 0, bytes.Length);
        return 0;
    }

    private static string Quoted(string text)
    {
        var quoted = new StringBuilder("\"");
        foreach (char c in text)
        {
            if (c == '"' || c == '\\')
                quoted.Append('\\').Append(c);
            else if (c < 0x20 || c > 0x7e)
                quoted.Append("\\u").Append(((int)c).ToString("x4"));
            else
                quoted.Append(c);
        }
        return quoted.Append('"').ToString();
    }
}
