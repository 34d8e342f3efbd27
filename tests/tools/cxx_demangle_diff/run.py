#!/usr/bin/env python3
"""Differential test of the library's Itanium C++ demangler against the C++ runtime's
__cxa_demangle, over every C++ symbol ("_Z...") of the given ELF files and of the shared
libraries under the given directories (static and dynamic symbol tables, version suffixes
removed). Builds compare.cpp against the library, prints every difference and a summary, and
fails when the two differ on a name or when only __cxa_demangle accepts one.

  run.py --cxx g++ --lib build/native/libhesk.so --include keel/include ... \\
         build/native/tests/hesk_tests /usr/lib/x86_64-linux-gnu /usr/aarch64-linux-gnu/lib"""
import argparse, os, subprocess, sys, tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--cxx", required=True)
ap.add_argument("--lib", required=True)
ap.add_argument("--include", action="append", default=[])
ap.add_argument("paths", nargs="+", help="ELF files, or directories searched for *.so*")
args = ap.parse_args()

here = os.path.dirname(os.path.abspath(__file__))


def elf_files(path):
    if os.path.isfile(path):
        yield path
        return
    for root, _, files in os.walk(path):
        for f in files:
            p = os.path.join(root, f)
            if ".so" in f and os.path.isfile(p) and not os.path.islink(p):
                yield p


def symbols(path):
    out = subprocess.run(["readelf", "-Ws", "-W", path], capture_output=True, text=True, errors="replace").stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[7].startswith("_Z"):
            yield fields[7].split("@")[0]


names = set()
files = 0
for p in args.paths:
    for f in elf_files(p):
        files += 1
        names.update(symbols(f))

with tempfile.TemporaryDirectory(prefix="hesk-cxxdm-") as work:
    exe = os.path.join(work, "compare")
    libdir = os.path.dirname(os.path.abspath(args.lib))
    cmd = [args.cxx, "-std=c++20", "-O1", os.path.join(here, "compare.cpp"), "-o", exe]
    cmd += ["-I" + i for i in args.include]
    cmd += ["-L" + libdir, "-lhesk", "-Wl,-rpath," + libdir]
    subprocess.run(cmd, check=True)
    r = subprocess.run([exe], input="\n".join(sorted(names)) + "\n", capture_output=True, text=True)
    sys.stdout.write(r.stdout)
    print(f"files {files}")
    sys.exit(r.returncode)
