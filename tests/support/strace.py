"""Traces of the program under strace (x86-64 system call names): the
command that traces it, optionally with one fault injected, and the parsed
calls, each with the path it works on where the trace shows it."""
import os
import re


def command(output, calls, only=None, inject=None, seccomp=False):
    """The strace prefix that writes the trace of `calls` (a comma-separated
    list) to `output`; with `only`, strace sees and counts only the calls on
    that path; with `inject`, it makes the fault of that strace expression
    (or of each in a list); with `seccomp`, the program stops at the traced
    calls alone (Wine, which makes many others, runs about eight times
    faster)."""
    cmd = ["strace", "-f", "-qq", "-s", "8", "-o", output, "-e", "trace=" + calls]
    if seccomp:
        cmd.append("--seccomp-bpf")
    if only:
        cmd += ["-P", only]
    for fault in [inject] if isinstance(inject, str) else inject or []:
        cmd += ["-e", "inject=" + fault]
    return cmd + ["--"]


CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+|\?)(.*)$")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


class Call:
    def __init__(self, pid, name, args, ret, rest):
        self.pid, self.name, self.args, self.rest = pid, name, args, rest
        self.ret = int(ret, 0) if ret != "?" else None
        self.injected = "(INJECTED)" in rest
        first = args.split(",", 1)[0].strip()
        self.fd = int(first) if first.lstrip("-").isdigit() else None
        match = STRING.search(args)
        self.string = match.group(1).encode().decode("unicode_escape") if match else None
        self.fd_path = None  # what self.fd was opened on, where the trace shows it
        self.target = None   # the path a call works on, fd-relative names resolved

    def __repr__(self):
        return "%s(%s) = %s%s" % (self.name, self.args, self.ret, self.rest)


def parse_trace(path):
    calls = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = CALL.match(line.rstrip("\n"))
            if match:
                calls.append(Call(int(match.group(1)), *match.groups()[1:]))
    fds = {}
    for call in calls:
        call.fd_path = fds.get(call.fd)
        if call.name in ("openat", "newfstatat"):
            if call.args.startswith("AT_FDCWD"):
                call.target = call.string
            elif call.fd_path is not None:
                call.target = (call.fd_path if call.string in ("", ".")
                               else os.path.join(call.fd_path, call.string))
            if call.name == "openat" and call.ret is not None and call.ret >= 0:
                fds[call.ret] = call.target
        elif call.name == "getcwd":
            call.target = "getcwd"
        elif call.fd_path is not None:
            call.target = call.fd_path
        if call.name == "close" and call.fd in fds:
            del fds[call.fd]
    return calls


class Run:
    def __init__(self, status, err, calls):
        self.status, self.err, self.calls = status, err, calls

    def program_calls(self, name=None):
        """The calls of the program itself: from its first call (the check of
        descriptor 0 at start-up) on; the loader and any sanitizer runtime
        come before it."""
        start = next((i for i, c in enumerate(self.calls)
                      if c.name == "fcntl" and c.args.startswith("0, F_GETFD")), 0)
        return [c for c in self.calls[start:] if name is None or c.name == name]

    def occurrence(self, call):
        """1-based number of `call` among the calls of its name, as strace's
        when= counts them."""
        same = [c for c in self.calls if c.name == call.name and c.pid == call.pid]
        return same.index(call) + 1


CHUNK = 32768


def designed_reads(size):
    """The reads of a file of `size` bytes as (request, delivered): whole
    chunks, then what is left, then a read that delivers nothing and asks for
    no more than the short chunk before it had."""
    whole, rest = divmod(size, CHUNK)
    reads = [(CHUNK, CHUNK)] * whole
    return reads + ([(CHUNK, rest), (rest, 0)] if rest else [(CHUNK, 0)])


def listed_file_reads(test, calls, root):
    """The reads of each file below root that is opened to be read (not a
    folder, not its mod.manifest), as [(path, [(request, delivered), ...])]
    in the order of their opens; checks that at most one is open at any
    moment and that each is closed right after its last read."""
    manifest = os.path.join(root, "mod.manifest")
    files = []
    fds = {}  # descriptor -> the reads of the file open on it
    last = None  # the call on a listed file before this one
    for call in calls:
        if call.name == "openat" and call.ret is not None and call.ret >= 0 and call.target \
                and call.target.startswith(root + os.sep) and call.target != manifest \
                and "O_RDONLY" in call.args and "O_DIRECTORY" not in call.args:
            test.assertEqual(fds, {}, "%s opened while another listed file is open" % call.target)
            fds[call.ret] = []
            files.append((call.target, fds[call.ret]))
        elif call.fd in fds and call.name == "read":
            fds[call.fd].append((int(call.args.rsplit(",", 1)[1]), call.ret))
        elif call.fd in fds and call.name == "close":
            test.assertEqual(last.name, "read", "closed with no read before: %r" % call)
            test.assertEqual(last.ret, 0, "closed before a read delivered nothing: %r" % call)
            del fds[call.fd]
        else:
            continue
        last = call
    test.assertEqual(fds, {}, "listed files left open")
    return files
