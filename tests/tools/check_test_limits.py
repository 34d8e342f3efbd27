#!/usr/bin/env python3
"""Checks the registered tests of a build tree: each has a time limit, and each command that
runs the emulator (qemu-user) sets G_SLICE=always-malloc for it first, which keeps qemu 7.2
from deadlocking in the forked child of a threaded program.

Usage: check_test_limits.py CTEST BUILD_DIR"""
import json
import os
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = json.loads(subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                                    capture_output=True, text=True).stdout)
problems = []


def emulator_words(words):
    return [i for i, w in enumerate(words) if os.path.basename(w).startswith("qemu-")]


for test in listing["tests"]:
    name = test["name"]
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if not props.get("TIMEOUT"):
        problems.append(f"{name}: no TIMEOUT")
    # The emulator appears as a word of the command, or inside an argument that hands the
    # emulator's command line to a runner script.
    command = test.get("command", [])
    for arg in command:
        words = arg.split()
        for i in emulator_words(words):
            before = words[:i] if len(words) > 1 else command[:command.index(arg)]
            if "G_SLICE=always-malloc" not in before:
                problems.append(f"{name}: starts {words[i]} without G_SLICE=always-malloc: {arg!r}")
                break

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
