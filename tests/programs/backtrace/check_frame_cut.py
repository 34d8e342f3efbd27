#!/usr/bin/env python3
"""The short panic backtrace of a deep recursion stops after walking exactly 101 frames (index
0 to 100): its lines are the symbols of the frames that the full backtrace shows after the
end marker, up to frame index 100. Usage: check_frame_cut.py EXE [EMULATOR]"""
import os
import re
import shlex
import subprocess
import sys

FULL_LINE = re.compile(r"^ *\d+: +0x([0-9a-f]+) - (.*)$")
SHORT_LINE = re.compile(r"^ *\d+: (.*)$")
LAST_INDEX = 100


def run(cmd, style):
    env = dict(os.environ, VORN_BACKTRACE=style)
    return subprocess.run(cmd, env=env, capture_output=True, text=True).stderr.splitlines()


def main() -> int:
    cmd = shlex.split(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else []
    cmd += [sys.argv[1], "deep"]
    # A frame's inlined calls print as lines of their own with the frame's address: consecutive
    # lines with one address and different names are one frame. (The recursion's frames share
    # an address too, but each is the same function, not inlined into the next.)
    frames = []
    for line in run(cmd, "full"):
        m = FULL_LINE.match(line)
        if not m:
            continue
        addr, name = m.group(1), m.group(2)
        if frames and frames[-1][0] == addr and name not in frames[-1][1]:
            frames[-1][1].append(name)
        else:
            frames.append((addr, [name]))
    marker = next(i for i, f in enumerate(frames) if any("__vorn_end_short_backtrace" in n for n in f[1]))
    want = [n for f in frames[marker + 1:LAST_INDEX + 1] for n in f[1]]
    got = [m.group(1) for line in run(cmd, "1") if (m := SHORT_LINE.match(line))]
    if len(frames) <= LAST_INDEX + 1 or got != want:
        print(f"{len(frames)} frames in the full trace, marker at {marker}")
        print(f"short trace has {len(got)} lines, expected {len(want)}")
        print("\n".join(f"{g!r:60} {w!r}" for g, w in zip(got + [''] * len(want), want + [''] * len(got)) if g != w))
        return 1
    print(f"short trace: {len(got)} lines, frames {marker + 1}..{LAST_INDEX}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
