#!/usr/bin/env python3
"""Compiles one program and checks the outcome: a file with an "// expect: TEXT" line must
fail to compile with TEXT in the diagnostics; a file without one must compile. Lines
"// expect-gcc: TEXT" and "// expect-clang: TEXT" hold for that compiler only (the other
must then compile the file, unless a plain "expect" line applies). A line "// flags: ..."
adds compiler flags after the common ones."""
import re
import subprocess
import sys


def main() -> int:
    src, compiler, *flags = sys.argv[1:]
    with open(src, encoding="utf-8") as f:
        text = f.read()
    family = "clang" if "clang" in compiler.rsplit("/", 1)[-1] else "gcc"
    expected = re.findall(r"^// expect: (.+)$", text, re.M)
    expected += re.findall(rf"^// expect-{family}: (.+)$", text, re.M)
    for extra in re.findall(r"^// flags: (.+)$", text, re.M):
        flags += extra.split()
    proc = subprocess.run([compiler, *flags, src], capture_output=True, text=True)
    if not expected:
        if proc.returncode != 0:
            print(proc.stderr)
            print(f"{src}: expected to compile")
            return 1
        return 0
    if proc.returncode == 0:
        print(f"{src}: compiled, but must fail with: {expected}")
        return 1
    missing = [e for e in expected if e not in proc.stderr]
    if missing:
        print(proc.stderr[-4000:])
        print(f"{src}: diagnostics lack {missing}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
