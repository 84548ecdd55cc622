// The C# binding's tests: a small runner, each case in a folder of its own.
//     mono Tests.exe [NAME...]   (MODMANIFEST_LIBRARY names the library)
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Modmanifest;

internal static class Tests
{
    private const string AbcDigest = "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb";
    private const string IniDigest = "7b83dd013cf3f8ea810354fc40b0c7ab921648d1c12a6639f4b43b4d38c0ee30";
    private static string scratch;

    private static int Main(string[] names)
    {
        var cases = new Dictionary<string, Action> {
            {"write", Write},
            {"write-outcomes", WriteOutcomes},
            {"read-and-hash", ReadAndHash},
            {"verify-findings-and-progress", VerifyFindingsAndProgress},
            {"verify-options", VerifyOptionsCases},
            {"cancel", Cancel},
            {"handler-throws", HandlerThrows},
            {"eight-at-once", EightAtOnce},
            {"bad-arguments", BadArguments},
            {"failures", Failures},
        };
        int failed = 0, ran = 0;
        foreach (var test in cases)
        {
            if (names.Length > 0 && !names.Contains(test.Key)) continue;
            scratch = Path.Combine(Path.GetTempPath(), "mm-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(scratch);
            ++ran;
            try
            {
                test.Value();
                Console.WriteLine("ok     " + test.Key);
            }
            catch (Exception e)
            {
                ++failed;
                var trace = (e.StackTrace ?? "").Split('\n').Take(8);
                Console.WriteLine("FAILED " + test.Key + ": " + e.GetType().Name + ": " + e.Message + "\n" +
                                  string.Join("\n", trace));
            }
            finally
            {
                Directory.Delete(scratch, true);
            }
        }
        Console.WriteLine(ran - failed + " passed, " + failed + " failed (libmodmanifest " + ModManifest.Version + ")");
        return failed > 0 || ran == 0 ? 1 : 0;
    }

    private static void Check(bool holds, string what)
    {
        if (!holds) throw new Exception("check failed: " + what);
    }

    private static void Same<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    private static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        catch (AggregateException e) when (e.InnerExceptions.Count == 1 && e.InnerException is T)
        {
            return (T)e.InnerException;
        }
        throw new Exception(what + ": " + typeof(T).Name + " was not thrown");
    }

    // A mod: mod.ini "[mod]\n" and the given files (relative paths, '/' between components).
    private static string Mod(string name, params string[] files)
    {
        var dir = Path.Combine(scratch, name);
        Directory.CreateDirectory(dir);
        File.WriteAllText(Path.Combine(dir, "mod.ini"), "[mod]\n");
        foreach (var file in files) Put(dir, file, "abc\n");
        return dir;
    }

    private static void Put(string dir, string file, string content)
    {
        var path = Path.Combine(dir, file);
        Directory.CreateDirectory(Path.GetDirectoryName(path));
        File.WriteAllText(path, content);
    }

    private static List<ProgressReport> Collect(out IProgress<ProgressReport> progress)
    {
        var told = new List<ProgressReport>();
        progress = new Told(report => {
            // A callback collected during its call would crash here.
            GC.Collect();
            GC.WaitForPendingFinalizers();
            told.Add(report);
        });
        return told;
    }

    // Reports on the call's own thread, in order (System.Progress<T> posts them to the pool).
    private sealed class Told : IProgress<ProgressReport>
    {
        private readonly Action<ProgressReport> take;

        internal Told(Action<ProgressReport> take)
        {
            this.take = take;
        }

        public void Report(ProgressReport value)
        {
            take(value);
        }
    }

    private static void Write()
    {
        var dir = Mod("alpha", "data/a.txt");
        IProgress<ProgressReport> progress;
        var told = Collect(out progress);
        var result = ModManifest.WriteManifest(dir, progress: progress);
        Same(Status.Ok, result.Status, "status");
        Same(0, result.ExitStatus, "exit status");
        Same("", result.Message, "message");
        Same(2UL, result.Counts.FilesWritten, "lines written");
        Check(result.Error == null, "no error");
        var lines = File.ReadAllText(Path.Combine(dir, "mod.manifest"), Encoding.UTF8);
        var expected = new[] {"data\\a.txt\t4\t" + AbcDigest + "\r\n", "mod.ini\t6\t" + IniDigest + "\r\n"};
        Check(lines == expected[0] + expected[1] || lines == expected[1] + expected[0], "manifest bytes: " + lines);
        Check(told.Count >= 2 && told.First().Path == null && told.Last().Path == null, "progress at start and end");
        Same(2UL, told.Last().FilesDone, "files read at the end");
        Same(10UL, told.Last().BytesDone, "bytes read at the end");
        Check(ModManifest.Version.StartsWith("1.") && ModManifest.VersionNumber / 10000 == 1, "the library's version");
        Check(ModManifest.Compressions.Length > 0, "the compressions named");

        var again = ModManifest.WriteManifestAsync(dir).Result;
        Same(Status.Ok, again.Status, "async status");
        Same(lines, File.ReadAllText(Path.Combine(dir, "mod.manifest"), Encoding.UTF8), "async manifest");
    }

    private static void WriteOutcomes()
    {
        var notMod = Path.Combine(scratch, "plain");
        Directory.CreateDirectory(notMod);
        var nothing = Path.Combine(scratch, "nothing");
        var cases = new[] {
            new {Name = "nothing there, written", Result = (CallResult)ModManifest.WriteManifest(nothing),
                 Status = Status.PassedOver, Exit = 0, Message = ""},
            new {Name = "no mod.ini, written", Result = (CallResult)ModManifest.WriteManifest(notMod),
                 Status = Status.NotAMod, Exit = 0, Message = "missing mod.ini"},
            new {Name = "no mod.ini, verified", Result = (CallResult)ModManifest.Verify(notMod),
                 Status = Status.NotAMod, Exit = 2, Message = notMod + ": not a mod directory (it holds no mod.ini)"},
        };
        foreach (var c in cases)
        {
            Same(c.Status, c.Result.Status, c.Name + ": status");
            Same(c.Exit, c.Result.ExitStatus, c.Name + ": exit status");
            Same(c.Message, c.Result.Message, c.Name + ": message");
        }
    }

    private static void ReadAndHash()
    {
        var dir = Mod("read", "data/a.txt", "données/é.txt");
        ModManifest.WriteManifest(dir);
        var manifest = Path.Combine(dir, "mod.manifest");
        var lines = ModManifest.ReadManifest(manifest).ToDictionary(line => line.Path);
        Same(3, lines.Count, "lines");
        var accented = lines["données\\é.txt"];
        Same(4UL, accented.Size, "size");
        Same(AbcDigest, accented.DigestHex, "digest");
        Same(AbcDigest, string.Concat(accented.Digest.Select(b => b.ToString("x2"))), "digest bytes");
        Check(accented.PathBytes.SequenceEqual(Encoding.UTF8.GetBytes("données\\é.txt")), "path bytes");
        var listed = ModManifest.ReadManifestAsync(manifest).Result;
        Check(listed.Select(l => l.ToString()).SequenceEqual(File.ReadAllText(manifest).Split(new[] {"\r\n"},
                                                                 StringSplitOptions.RemoveEmptyEntries)),
              "async lines in the file's order");

        var reader = ModManifest.ReadManifest(manifest);
        Same(3, reader.Count(), "enumerated once");
        Throws<InvalidOperationException>(() => reader.Count(), "enumerated twice");

        foreach (var hashed in new[] {ModManifest.HashFile(Path.Combine(dir, "données", "é.txt")),
                                      ModManifest.HashFileAsync(Path.Combine(dir, "données", "é.txt")).Result})
        {
            Same("é.txt", hashed.Path, "hashed path: the last component");
            Same(accented.ToString().Substring(accented.Path.Length), hashed.ToString().Substring(hashed.Path.Length),
                 "hashed as written");
        }
    }

    private static void VerifyFindingsAndProgress()
    {
        var dir = Mod("beta", "data/a.txt", "data/b.txt", "données/é.txt");
        ModManifest.WriteManifest(dir);
        Put(dir, "data/a.txt", "abd\n");  // the same size, another digest
        File.Delete(Path.Combine(dir, "data", "b.txt"));
        Put(dir, "données/é.txt", "abcd\n");
        Put(dir, "extra.txt", "x");
        var expected = new[] {"changed data\\a.txt", "missing data\\b.txt", "changed données\\é.txt", "extra extra.txt"};

        foreach (var async in new[] {false, true})
        {
            IProgress<ProgressReport> progress;
            var told = Collect(out progress);
            var raised = new List<Finding>();
            var options = new VerifyOptions();
            options.FindingFound += (sender, e) => raised.Add(e.Finding);
            var result = async ? ModManifest.VerifyAsync(dir, options, progress).Result
                               : ModManifest.Verify(dir, options, progress);
            Same(Status.Differs, result.Status, "status");
            Same("MM_DIFFERS", ModManifest.StatusName(result.Status), "status name");
            Same(1, result.ExitStatus, "exit status");
            var found = result.Findings.Select(f => f.Kind.ToString().ToLowerInvariant() + " " + f.Path).ToList();
            Check(found.OrderBy(f => f, StringComparer.Ordinal)
                      .SequenceEqual(expected.OrderBy(f => f, StringComparer.Ordinal)),
                  "findings: " + string.Join(", ", found));
            Check(raised.SequenceEqual(result.Findings), "the event gives the list's findings in its order");
            Same(dir + ": 5 files checked, 2 changed, 1 missing, 1 extra, 0 unreadable", result.Message,
                 "the summary");
            Same(5UL, result.Counts.Checked, "checked");  // the extra one too
            Same(2UL, result.Counts.Changed, "changed");
            Same(1UL, result.Counts.Missing, "missing");
            Same(1UL, result.Counts.Extra, "extra");
            Same(0UL, result.Counts.Unreadable, "unreadable");

            Check(told.Count >= 2 && told[0].Path == null && told.Last().Path == null, "progress at start and end");
            for (int i = 1; i < told.Count; ++i)
                Check(told[i].FilesDone >= told[i - 1].FilesDone && told[i].BytesDone >= told[i - 1].BytesDone,
                      "progress only grows");
            // Progress counts the listed files, found or missing; the summary counts the extra one too.
            Same(result.Counts.Checked - result.Counts.Extra, told.Last().FilesDone, "files at the end");
            Same(18UL, told.Last().BytesExpected, "bytes listed");  // 3 x 4 and mod.ini's 6
        }
    }

    private static void VerifyOptionsCases()
    {
        var dir = Mod("gamma", "data/a.txt", "data/b.txt");
        ModManifest.WriteManifest(dir);
        var manifest = File.ReadAllBytes(Path.Combine(dir, "mod.manifest"));
        var elsewhere = Path.Combine(scratch, "elsewhere.manifest");
        File.Copy(Path.Combine(dir, "mod.manifest"), elsewhere);
        Put(dir, "data/a.txt", "abd\n");
        File.Delete(Path.Combine(dir, "mod.manifest"));

        var cases = new[] {
            new {Name = "manifest path", Options = new VerifyOptions {ManifestPath = elsewhere}, Checked = 3UL},
            new {Name = "manifest bytes", Options = new VerifyOptions {ManifestBytes = manifest}, Checked = 3UL},
            new {Name = "listed paths",
                 Options = new VerifyOptions {ManifestBytes = manifest, Paths = new[] {"data\\a.txt"}}, Checked = 1UL},
            new {Name = "findings not kept", Options = new VerifyOptions {ManifestPath = elsewhere, KeepFindings = false},
                 Checked = 3UL},
        };
        foreach (var c in cases)
        {
            int raised = 0;
            c.Options.FindingFound += (sender, e) => ++raised;
            var result = ModManifest.Verify(dir, c.Options);
            Same(Status.Differs, result.Status, c.Name + ": status");
            Same(c.Checked, result.Counts.Checked, c.Name + ": checked");
            Same(1, raised, c.Name + ": findings raised");
            Same(c.Options.KeepFindings ? 1 : 0, result.Findings.Count, c.Name + ": findings kept");
            if (c.Options.KeepFindings) Same("data\\a.txt", result.Findings[0].Path, c.Name + ": finding");
        }
    }

    // The progress calls of `run` with a slow handler and the shortest
    // interval, so that every chance to tell is taken; the one numbered
    // `stopAt` (from 1) cancels the token.
    private static int CountCalls(Func<IProgress<ProgressReport>, CancellationToken, CallResult> run, int stopAt,
                                  out CallResult result, out Exception thrown)
    {
        int calls = 0;
        using (var source = new CancellationTokenSource())
        {
            var progress = new Told(p => {
                Thread.Sleep(2);
                if (++calls == stopAt) source.Cancel();
            });
            result = null;
            thrown = null;
            try
            {
                result = run(progress, source.Token);
            }
            catch (AggregateException e)
            {
                thrown = e.InnerException;
            }
            catch (Exception e)
            {
                thrown = e;
            }
        }
        return calls;
    }

    private static void Cancel()
    {
        var files = Enumerable.Range(0, 12).Select(i => "data/f" + i + ".bin").ToArray();
        var dir = Mod("delta", files);
        var interval = new WriteOptions {ProgressInterval = TimeSpan.FromMilliseconds(1)};
        var verifying = new VerifyOptions {ProgressInterval = TimeSpan.FromMilliseconds(1)};
        var calls = new Dictionary<string, Func<IProgress<ProgressReport>, CancellationToken, CallResult>> {
            {"write", (p, t) => ModManifest.WriteManifest(dir, interval, p, t)},
            {"write async", (p, t) => ModManifest.WriteManifestAsync(dir, interval, p, t).Result},
            {"verify", (p, t) => ModManifest.Verify(dir, verifying, p, t)},
            {"verify async", (p, t) => ModManifest.VerifyAsync(dir, verifying, p, t).Result},
        };
        foreach (var call in calls)
        {
            ModManifest.WriteManifest(dir);
            CallResult result;
            Exception thrown;
            int all = CountCalls(call.Value, 0, out result, out thrown);
            Check(thrown == null && result.Status == Status.Ok, call.Key + ": uncancelled");
            Check(all >= 3, call.Key + ": at least a start, a middle and an end call, got " + all);
            foreach (var stopAt in new[] {1, all / 2 + 1, all})
            {
                var what = call.Key + ", cancelled at call " + stopAt + " of " + all;
                int made = CountCalls(call.Value, stopAt, out result, out thrown);
                if (stopAt == all)
                {
                    // The last call comes once the work is done: cancelling there changes nothing.
                    Check(thrown == null && result.Status == Status.Ok, what + ": done");
                    continue;
                }
                Check(thrown is OperationCanceledException, what + ": cancelled, got " + thrown);
                // One more call, the end's, tells the final figures.
                Same(stopAt + 1, made, what + ": calls made");
            }
        }
        var before = new CancellationTokenSource();
        before.Cancel();
        Throws<OperationCanceledException>(() => ModManifest.Verify(dir, cancellationToken: before.Token),
                                           "cancelled before the call");
        Check(ModManifest.VerifyAsync(dir, cancellationToken: before.Token).ContinueWith(t => t.IsCanceled).Result,
              "an async call cancelled before it starts");
    }

    private static void HandlerThrows()
    {
        var dir = Mod("epsilon", "a.txt", "b.txt");
        ModManifest.WriteManifest(dir);
        Put(dir, "a.txt", "abd\n");
        var boom = new InvalidDataException("from the handler");
        Same(boom, Throws<InvalidDataException>(() => ModManifest.Verify(dir, progress: new Told(p => { throw boom; })),
                                                "progress handler"),
             "the progress handler's exception");
        var options = new VerifyOptions();
        options.FindingFound += (sender, e) => { throw boom; };
        Same(boom, Throws<InvalidDataException>(() => ModManifest.VerifyAsync(dir, options).Wait(), "finding handler"),
             "the finding handler's exception");
    }

    private static void EightAtOnce()
    {
        var dirs = Enumerable.Range(0, 8).Select(i => Mod("mod" + i, "data/a.txt", "own" + i + ".txt")).ToArray();
        var written = Task.WhenAll(dirs.Select(d => ModManifest.WriteManifestAsync(d))).Result;
        Check(written.All(r => r.Status == Status.Ok && r.Counts.FilesWritten == 3), "eight written");
        for (int i = 0; i < 8; i += 2) Put(dirs[i], "own" + i + ".txt", "abd\n");
        var seen = new List<string>[8];
        var verifying = dirs.Select((d, i) => {
            var paths = seen[i] = new List<string>();
            var options = new VerifyOptions {ProgressInterval = TimeSpan.FromMilliseconds(1)};
            return ModManifest.VerifyAsync(d, options, new Told(p => {
                if (p.Path != null) paths.Add(p.Path);
            }));
        }).ToArray();
        var results = Task.WhenAll(verifying).Result;
        for (int i = 0; i < 8; ++i)
        {
            var expected = i % 2 == 0 ? new[] {"changed own" + i + ".txt"} : new string[0];
            Same(i % 2 == 0 ? Status.Differs : Status.Ok, results[i].Status, "mod " + i + ": status");
            Check(results[i].Findings.Select(f => f.Kind.ToString().ToLowerInvariant() + " " + f.Path)
                      .SequenceEqual(expected),
                  "mod " + i + ": its own findings");
            Check(seen[i].All(p => !p.StartsWith("own") || p == "own" + i + ".txt"), "mod " + i + ": its own progress");
        }
    }

    private static void BadArguments()
    {
        var dir = Mod("zeta", "a.txt");
        var calls = new Dictionary<string, Action<string>> {
            {"WriteManifest", d => ModManifest.WriteManifest(d)},
            {"WriteManifestAsync", d => ModManifest.WriteManifestAsync(d)},
            {"Verify", d => ModManifest.Verify(d)},
            {"VerifyAsync", d => ModManifest.VerifyAsync(d)},
            {"HashFile", d => ModManifest.HashFile(d)},
            {"HashFileAsync", d => ModManifest.HashFileAsync(d)},
            {"ReadManifest", d => ModManifest.ReadManifest(d)},
            {"ReadManifestAsync", d => ModManifest.ReadManifestAsync(d)},
        };
        foreach (var call in calls)
        {
            // Thrown at once, by the Async forms too, not by their tasks.
            Throws<ArgumentNullException>(() => call.Value(null), call.Key + "(null)");
            Throws<ArgumentException>(() => call.Value(dir + "\0/a.txt"), call.Key + ": a NUL");
            Throws<ArgumentException>(() => call.Value(dir + "/\ud800.txt"), call.Key + ": a lone surrogate");
        }
        Throws<ArgumentOutOfRangeException>(
            () => ModManifest.Verify(dir, new VerifyOptions {ProgressInterval = TimeSpan.FromSeconds(-1)}),
            "a negative interval");
        Throws<ArgumentException>(() => ModManifest.Verify(dir, new VerifyOptions {Paths = new[] {"a\0"}}),
                                  "a listed path with a NUL");
        var refused = Throws<ModManifestException>(
            () => ModManifest.Verify(dir, new VerifyOptions {ManifestPath = "x", ManifestBytes = new byte[1]}),
            "a manifest path and bytes at once");
        Same(Status.BadArgument, refused.Status, "the library refuses both");
    }

    private static void Failures()
    {
        var dir = Mod("eta", "a.txt");
        var missing = Path.Combine(scratch, "none.manifest");
        var malformed = Path.Combine(scratch, "bad.manifest");
        File.WriteAllText(malformed, "a.txt\tfour\tdigest\r\n");
        Directory.CreateDirectory(Path.Combine(dir, "mod.manifest"));
        var cases = new[] {
            new {Name = "a manifest that is not there", Call = (Action)(() => ModManifest.ReadManifest(missing)),
                 Status = Status.Failed, Kind = ErrorKind.NotFound, Errno = 2, Path = missing},
            new {Name = "a file that is not there", Call = (Action)(() => ModManifest.HashFile(missing)),
                 Status = Status.Failed, Kind = ErrorKind.NotFound, Errno = 2, Path = missing},
            new {Name = "a malformed manifest", Call = (Action)(() => ModManifest.ReadManifestAsync(malformed).Wait()),
                 Status = Status.Failed, Kind = ErrorKind.MalformedManifest, Errno = 0, Path = malformed},
            new {Name = "a manifest that is a folder", Call = (Action)(() => ModManifest.WriteManifest(dir)),
                 Status = Status.Failed, Kind = ErrorKind.Other, Errno = 21, Path = Path.Combine(dir, "mod.manifest")},
        };
        foreach (var c in cases)
        {
            var e = Throws<ModManifestException>(c.Call, c.Name);
            Same(c.Status, e.Status, c.Name + ": status");
            Same(c.Kind, e.Kind, c.Name + ": kind");
            Same(c.Errno, e.SystemError, c.Name + ": system error");
            Same(c.Path, e.Path, c.Name + ": path");
            Check(e.Message.Length > 0, c.Name + ": a message");
        }
        Directory.Delete(Path.Combine(dir, "mod.manifest"));
        var noManifest = ModManifest.Verify(dir);
        Same(Status.Unchecked, noManifest.Status, "no manifest: status");
        Same(2, noManifest.ExitStatus, "no manifest: exit status");
        Same(ErrorKind.NotFound, noManifest.Error.Kind, "no manifest: kind");
        Same(Path.Combine(dir, "mod.manifest"), noManifest.Error.Path, "no manifest: path");
    }
}
