#!/usr/bin/env python3
"""Fails when an ELF file needs more than libc, libgcc_s and the loader at load time.

  check_needed.py FILE [NAME...]   # NAME: further libraries allowed (a program's libhesk.so.0)"""
import re
import subprocess
import sys

ALLOWED = re.compile(r"^(libc\.so\.6|libgcc_s\.so\.1|ld-linux-(aarch64|x86-64)\.so\.[12])$")

def main() -> int:
    lib = sys.argv[1]
    out = subprocess.run(["readelf", "-d", lib], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    extra = [n for n in needed if not ALLOWED.match(n) and n not in sys.argv[2:]]
    print("NEEDED:", " ".join(needed))
    if extra:
        print("unexpected load-time dependencies:", " ".join(extra))
        return 1
    if "libc.so.6" not in needed:
        print("libc.so.6 missing from NEEDED")
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
