#!/usr/bin/env python3
"""The C++ front end adds nothing of its own to a short panic backtrace: a panic raised through
panic<"...">, assert_eq, todo or unreachable, in the main thread or a spawned one, shows the
library's panic frames and then the program's own frames, with no frame or inlined line of the
front end's templates, and no line longer than 200 characters. And a formatted panic site costs
no copy of its file name: the program's loaded sections hold the file name at most twice (once
for the formatted sites, once as a plain location literal), however many sites it has.

Usage: check_frontend_trace.py SOURCE EXE [EMULATOR] [--cxx CXX ROOT LIBDIR]
With --cxx the source is also built with CXX (-O0 and -O2) and checked the same way."""
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile

FRAME = re.compile(r"^ +\d+: (.*)$")
AT = re.compile(r"^ +at (.*)$")
# Names and files of the front end's own templates, and the encoding of a template argument.
FRONT_END = re.compile(r"panic\.h|main\.h|boundary\.h|assert_failed\.h|builder\.h|short_backtrace|run_entry|"
                       r"EntryCallable|FormatAt|\(char\)|hesk::panic::|hesk::thread::")
MODES = {"main": 101, "thread": 0, "assert": 101, "todo": 101, "unreachable": 101}


def check_trace(cmd, mode, source_name):
    env = dict(os.environ, VORN_BACKTRACE="1")
    p = subprocess.run(cmd + [mode], env=env, capture_output=True, text=True)
    errors = []
    if p.returncode != MODES[mode]:
        errors.append(f"exit status {p.returncode}, expected {MODES[mode]}")
    lines = p.stderr.splitlines()
    try:
        start = lines.index("stack backtrace:") + 1
        end = next(i for i in range(start, len(lines)) if lines[i].startswith("note: "))
    except (ValueError, StopIteration):
        return [f"no short backtrace in:\n{p.stderr}"]
    trace = lines[start:end]
    names = []
    for line in trace:
        if len(line) > 200:
            errors.append(f"line of {len(line)} characters: {line[:120]}...")
        if FRONT_END.search(line):
            errors.append(f"front-end line: {line[:200]}")
        m = FRAME.match(line)
        if m:
            names.append([m.group(1), None])
        elif AT.match(line) and names:
            names[-1][1] = AT.match(line).group(1)
    # The library's frames first (in its own sources), then the program's: fail_here,
    # call_chain, and the entry or the thread's closure last.
    i = 0
    while i < len(names) and source_name not in (names[i][1] or ""):
        i += 1
    own = names[i:]
    want_last = "entry" if mode != "thread" else None
    ok = (i > 0 and len(own) == 3 and own[0][0] == "fail_here" and own[1][0] == "call_chain" and
          (own[2][0] == want_last if want_last else source_name in (own[2][1] or "")))
    if not ok:
        errors.append("frames are not the library's and then fail_here, call_chain and the entry or closure:\n" +
                      "\n".join(trace))
    return errors


def loaded_copies(path, needle):
    """Occurrences of `needle` in the allocated sections of a 64-bit little-endian ELF file."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    count = 0
    for i in range(shnum):
        _, sh_type, flags, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        if flags & 2 and sh_type != 8:  # SHF_ALLOC, not SHT_NOBITS
            count += data[offset:offset + size].count(needle)
    return count


def check(cmd, exe, source):
    name = os.path.basename(source)
    errors = []
    for mode in MODES:
        errors += [f"{mode}: {e}" for e in check_trace(cmd, mode, name)]
    sites = open(source).read().count('<"')
    copies = loaded_copies(exe, name.encode())
    if sites < 5 or copies > 2:
        errors.append(f"{copies} copies of the file name for {sites} formatted panic sites")
    for e in errors:
        print(f"{exe}: {e}")
    return not errors


def main() -> int:
    args = sys.argv[1:]
    cxx = None
    if "--cxx" in args:
        k = args.index("--cxx")
        cxx, args = args[k + 1:k + 4], args[:k]
    source, exe = args[0], args[1]
    emulator = shlex.split(args[2]) if len(args) > 2 and args[2] else []
    ok = check(emulator + [exe], exe, source)
    if cxx:
        compiler, root, libdir = cxx
        includes = [f"-I{root}/{d}/include" for d in ("keel", "alloc", "hesk", "panic_unwind", "backtrace")]
        with tempfile.TemporaryDirectory() as tmp:
            for opt in ("-O0", "-O2"):
                out = os.path.join(tmp, f"prog{opt}")
                subprocess.run([compiler, "-std=c++20", opt, "-g", *includes, source, "-o", out, f"-L{libdir}",
                                "-lhesk", f"-Wl,-rpath,{libdir}", "-pthread"], check=True)
                ok = check([out], out, source) and ok
    print("front-end frames hidden" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
