#!/usr/bin/env python3
"""Every public header compiles on its own, and all of them together in two different orders
(sorted and reversed), with the given compiler and -fsyntax-only. Usage:
check_headers.py ROOT CXX [-- extra flags]"""
import concurrent.futures
import os
import pathlib
import subprocess
import sys

LAYERS = ["keel", "alloc", "hesk", "panic_unwind", "backtrace", "demangle", "hesk_detect"]
FLAGS = ["-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror",
         "-Wno-unused-parameter", "-Wno-missing-field-initializers", "-D_GNU_SOURCE=1", "-x", "c++", "-"]


def compile_text(cxx, includes, extra, text):
    r = subprocess.run([cxx, *includes, *extra, *FLAGS], input=text, capture_output=True, text=True)
    return r.returncode, r.stderr


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    cxx = sys.argv[2]
    extra = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    includes, headers = [], []
    for layer in LAYERS:
        inc = root / layer / "include"
        if inc.is_dir():
            includes.append(f"-I{inc}")
            headers += sorted(str(p.relative_to(inc)) for p in inc.rglob("*.h"))
    units = {h: f'#include "{h}"\n' for h in headers}
    units["<all, sorted>"] = "".join(f'#include "{h}"\n' for h in headers)
    units["<all, reversed>"] = "".join(f'#include "{h}"\n' for h in reversed(headers))
    jobs = min(4, os.cpu_count() or 1)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = pool.map(lambda item: (item[0], *compile_text(cxx, includes, extra, item[1])), units.items())
        for name, rc, err in results:
            if rc != 0:
                failed.append(name)
                sys.stderr.write(f"--- {name}\n{err}\n")
    print(f"{len(units) - len(failed)} of {len(units)} units compile")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
