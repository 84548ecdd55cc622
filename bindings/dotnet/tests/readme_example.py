#!/usr/bin/env python3
"""Writes the README's C# example as a program that compiles, so that the
test command holds the example to the binding as it is.
    readme_example.py README.md OUT.cs
Its `using` lines go to the top; the rest is the body of an async method."""
import re
import sys


def main(readme, out):
    with open(readme, encoding="utf-8") as f:
        code = re.search(r"```csharp\n(.*?)```", f.read(), re.S).group(1).splitlines()
    usings = [line for line in code if re.match(r"using [\w.]+;", line)]
    body = [line for line in code if line not in usings]
    program = (
        ["using System;", "using System.Threading;", "using System.Threading.Tasks;"]
        + usings
        + ["static class Example", "{", "    static void Main() { Run().Wait(); }", "    static async Task Run()", "    {"]
        + ["        " + line if line else "" for line in body]
        + ["    }", "}"]
    )
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(program) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
