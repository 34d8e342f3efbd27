#!/usr/bin/env python3
"""Keeps ARCHITECTURE.md true: every path it names exists, and every journey step
(`file`: `function`) names a function that its file still mentions. Prints each journey's
count of files and of returns to a module it had left."""
import pathlib
import re
import sys

TICKED = re.compile(r"`([^`]+)`")
STEP = re.compile(r"^\d+\. `([^`]+)`: `([^`]+)`")
PATHLIKE = re.compile(r"^[A-Za-z0-9_.\-]+(/[A-Za-z0-9_.\-]*)+$|^[A-Za-z0-9_\-]+\.(md|py|sh|cmake|map|txt|json)$")


def module_of(path: str) -> str:
    return path.split("/")[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    doc = root / "ARCHITECTURE.md"
    bad = []
    journeys = []
    in_journeys = False
    for n, line in enumerate(doc.read_text().splitlines(), 1):
        if line.startswith("## "):
            in_journeys = line.startswith("## Four journeys")
        elif line.startswith("### ") and in_journeys:
            journeys.append((line[4:], []))
        step = STEP.match(line)
        if step:
            path, name = step.groups()
            f = root / path
            if f.is_file() and not re.search(r"\b" + re.escape(name) + r"\b", f.read_text(errors="replace")):
                bad.append(f"ARCHITECTURE.md:{n}: {path} no longer mentions {name}")
            if journeys:
                journeys[-1][1].append(path)
        for token in TICKED.findall(line):
            if "<" in token or " " in token or not PATHLIKE.match(token):
                continue
            if not (root / token).exists():
                bad.append(f"ARCHITECTURE.md:{n}: no such path {token}")
    for title, steps in journeys:
        if not steps:
            continue
        returns, left = 0, set()
        for prev, cur in zip(steps, steps[1:]):
            if module_of(prev) != module_of(cur):
                left.add(module_of(prev))
                if module_of(cur) in left:
                    returns += 1
        print(f"{title}: {len(steps)} steps, {len(set(steps))} files, "
              f"{len({module_of(s) for s in steps})} modules, {returns} returns to a module left")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
