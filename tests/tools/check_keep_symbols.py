#!/usr/bin/env python3
"""Fails when a HESK_KEEP_SYMBOL label is not the name its member would be exported under.

A label renames a private out-of-line body `C::name_impl(params)` to the symbol of the public
member `C::name(params)` that it replaced. The bodies are compiled once more without the labels
(HESK_KEEP_SYMBOL_OWN_NAMES), so each one shows its own mangled name; with `_impl` taken off the
member's name that must be a label in the headers, and every label must be such a name and be
exported by the library. A label left behind when a body's parameters, qualifiers, class or name
change fails here instead of exporting the old member's symbol for a different function.

Usage: check_keep_symbols.py SOURCE_ROOT LIBRARY OBJECT...
"""
import pathlib
import re
import subprocess
import sys

LABEL = re.compile(r'HESK_KEEP_SYMBOL\("([^"]+)"\)')
SUFFIX = "_impl"


def header_labels(root: pathlib.Path) -> dict:
    """label -> "file:line" of every label in the public headers (comments aside)."""
    labels = {}
    for header in sorted(root.glob("*/include/**/*.h")):
        for number, line in enumerate(header.read_text(encoding="utf-8").splitlines(), 1):
            if line.lstrip().startswith("//"):
                continue
            for label in LABEL.findall(line):
                labels[label] = f"{header.relative_to(root)}:{number}"
    return labels


def defined_symbols(path: str, dynamic: bool) -> list:
    """(name, visibility) of the functions and objects that `path` defines."""
    args = ["readelf", "--dyn-syms" if dynamic else "--syms", "-W", path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        # Num: Value Size Type Bind Vis Ndx Name
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":") or fields[6] == "UND":
            continue
        if fields[4] in ("GLOBAL", "WEAK"):
            symbols.append((fields[7].split("@")[0], fields[5]))
    return symbols


def member_name(mangled: str):
    """For a member function `_ZN...<n>name_implE...`, the same symbol with `name`; else None."""
    m = re.match(r"_ZN[rVK]*[RO]?", mangled)
    if not m:
        return None
    pos = m.end()
    last = None
    while pos < len(mangled) and mangled[pos].isdigit():
        digits = re.match(r"\d+", mangled[pos:]).group()
        start = pos + len(digits)
        last = (pos, start, start + int(digits))
        pos = last[2]
    if last is None or pos >= len(mangled) or mangled[pos] != "E":
        return None
    name = mangled[last[1]:last[2]]
    if not name.endswith(SUFFIX) or len(name) == len(SUFFIX):
        return None
    member = name[: -len(SUFFIX)]
    return mangled[: last[0]] + str(len(member)) + member + mangled[last[2]:]


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    root, library, objects = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    labels = header_labels(root)
    exported = {name for name, _ in defined_symbols(library, dynamic=True)}

    bodies = {}  # the label each exported body needs -> its own name
    for obj in objects:
        for name, visibility in defined_symbols(obj, dynamic=False):
            wanted = member_name(name)
            if wanted is not None and visibility == "DEFAULT" and name not in exported:
                bodies[wanted] = name

    failures = []
    for wanted, own in sorted(bodies.items()):
        if wanted not in labels:
            failures.append(f"{own}: no HESK_KEEP_SYMBOL names the member symbol {wanted}")
    for label, where in sorted(labels.items(), key=lambda item: item[1]):
        if label not in bodies:
            failures.append(f"{where}: the label {label} is no body's member name (a changed name, class, "
                            f"qualifier or parameter list, or a body outside the sources this check compiles)")
        elif label not in exported:
            failures.append(f"{where}: the label {label} is not exported by {library}")
    for failure in failures:
        print(failure)
    print(f"{len(labels)} labels, {len(bodies)} labelled bodies, {len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
