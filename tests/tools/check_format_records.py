#!/usr/bin/env python3
"""Fails when a source file keeps the value of format_args<"...">(...) in a variable. That
value borrows its arguments and holds its own argument entries, so it must go straight to
the call that uses it; a stored copy points at entries gone at the end of the statement."""
import pathlib
import re
import sys

DIRS = ["keel", "alloc", "hesk", "panic_unwind", "backtrace", "demangle", "hesk_detect", "tests", "examples",
        "bench", "fuzz"]
CALL = r"(?:::)?(?:keel::)?(?:fmt::)?format_args\s*<"
# `x = format_args<...>`, `T x{format_args<...>`, `Arguments x(format_args<...>`, and a
# return of a reference or pointer to one.
STORED = [
    re.compile(r"(?<![=!<>])=\s*" + CALL),
    re.compile(r"\b[A-Za-z_]\w*\s*\{\s*" + CALL),
    re.compile(r"\bArguments\s*[&*]*\s*[A-Za-z_]\w*\s*\(\s*" + CALL),
    re.compile(r"&\s*\(?\s*" + CALL),
]
SELF = pathlib.Path(__file__).resolve()


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    bad = []
    for d in DIRS:
        for path in sorted((root / d).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc") or path.resolve() == SELF:
                continue
            # The compile-fail cases show the mistake on purpose.
            if "compile_fail" in path.parts:
                continue
            text = path.read_text(errors="replace")
            # Comments out, line breaks kept: a statement may span lines.
            code = re.sub(r"//[^\n]*", "", text)
            for p in STORED:
                for m in p.finditer(code):
                    n = code.count("\n", 0, m.start()) + 1
                    bad.append(f"{path.relative_to(root)}:{n}: {text.splitlines()[n - 1].strip()}")
    for b in bad:
        print(b)
    if bad:
        print("format_args<...>(...) must be passed straight to the call that uses it")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
