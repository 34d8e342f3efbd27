#!/usr/bin/env python3
"""Fails when a lower layer includes a higher one: keel < alloc < hesk (and the OS-side
libraries). keel may use only freestanding C headers and itself. A module's private sources
(<module>/src/) are its own: no other module includes them, and no public header does; what two
modules share goes through a header of the owner's <module>/internal/."""
import pathlib
import re
import sys

RANK = {"keel": 0, "alloc": 1, "hesk": 2, "panic_unwind": 2, "backtrace": 2, "demangle": 2, "hesk_detect": 2}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
# keel is freestanding: C headers of the freestanding set and header-only C++ support.
KEEL_SYSTEM_OK = {"stddef.h", "stdint.h", "stdarg.h", "limits.h", "float.h", "stdbool.h",
                  "new", "type_traits", "utility", "concepts", "limits", "bit", "initializer_list",
                  "compare", "atomic", "memory", "bits/stl_construct.h", "source_location", "cstddef", "cstdint", "string_view",
                  "arm_neon.h"}

def main() -> int:
    root = pathlib.Path(sys.argv[1])
    bad = []
    for layer, rank in RANK.items():
        for path in list((root / layer).rglob("*.h")) + list((root / layer).rglob("*.cpp")):
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                inc = m.group(1)
                parts = inc.split("/")
                top = parts[0]
                if top in RANK and len(parts) > 1 and parts[1] == "src":
                    if top != layer:
                        bad.append(f"{path.relative_to(root)}:{n}: {layer} includes {top}'s private {inc}")
                    elif path.relative_to(root).parts[1] == "include":
                        bad.append(f"{path.relative_to(root)}:{n}: public header includes private {inc}")
                if top in RANK:
                    if RANK[top] > rank:
                        bad.append(f"{path.relative_to(root)}:{n}: {layer} includes {inc}")
                elif layer == "keel" and '"' not in line and inc not in KEEL_SYSTEM_OK:
                    bad.append(f"{path.relative_to(root)}:{n}: keel includes OS header <{inc}>")
    for b in bad:
        print(b)
    return 1 if bad else 0

if __name__ == "__main__":
    sys.exit(main())
