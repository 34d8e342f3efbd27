#!/usr/bin/env python3
"""Runs one case of a whole-program test and checks its exit status and output."""
import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys

# qemu-user reports a guest's fatal signal on its own standard error; that line is not the
# program's output.
EMULATOR_NOISE = re.compile(r"^qemu: uncaught target signal .*\n?", re.M)
# AddressSanitizer's note on an allocation it refused (the tests provoke those on purpose).
SANITIZER_NOISE = re.compile(r"^==\d+==WARNING: AddressSanitizer failed to allocate .*\n?", re.M)


# The exit status that tells CTest a case was skipped.
SKIPPED = 77


def expected_status(value):
    if isinstance(value, int):
        return value
    names = {"abort": signal.SIGABRT, "segv": signal.SIGSEGV, "bus": signal.SIGBUS,
             "pipe": signal.SIGPIPE, "kill": signal.SIGKILL}
    sig = names.get(value) or getattr(signal, value)
    return -int(sig)


def make_preexec(case):
    close = case.get("close", [])
    sigpipe = case.get("sigpipe")

    def preexec():
        if sigpipe == "ignore":
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        elif sigpipe == "default":
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        for fd in close:
            try:
                os.close(fd)
            except OSError:
                pass
    return preexec


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--cases", required=True)
    ap.add_argument("--case", required=True)
    ap.add_argument("--emulator", default="")
    opts = ap.parse_args()

    with open(opts.cases) as f:
        case = next(c for c in json.load(f) if c["name"] == opts.case)

    emulator = shlex.split(opts.emulator)
    if case.get("native_only") and emulator:
        print(f"case {opts.case}: {case['native_only']}; skipped under the emulator")
        return SKIPPED
    args = [a.encode("utf-8", "surrogateescape") if isinstance(a, str) else bytes(a) for a in case.get("args", [])]
    argv = emulator + [opts.exe] + [a.decode("utf-8", "surrogateescape") for a in args]
    env = dict(os.environ)
    env.update(case.get("env", {}))
    for var in case.get("unset", []):
        env.pop(var, None)
    env["HESK_TEST_EXE"] = opts.exe
    if emulator:
        # qemu-user 7.2 can deadlock in a forked child of a threaded program without it.
        env["G_SLICE"] = "always-malloc"
    env["HESK_TEST_EMULATOR"] = opts.emulator
    close = set(case.get("close", []))
    stdin = subprocess.DEVNULL if 0 not in close else None
    stdin_text = case.get("stdin")
    if stdin_text is not None:
        stdin = subprocess.PIPE
    # Closed descriptors are closed in the child only; the runner keeps pipes for the others.
    proc = subprocess.Popen(argv, stdin=stdin,
                            stdout=subprocess.PIPE if 1 not in close else None,
                            stderr=subprocess.PIPE if 2 not in close else None,
                            env=env, preexec_fn=make_preexec(case), close_fds=True,
                            restore_signals=False)
    try:
        out, err = proc.communicate(stdin_text.encode() if stdin_text is not None else None, timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        print(f"case {opts.case}: timed out")
        return 1
    out = (out or b"").decode("utf-8", "replace")
    err = EMULATOR_NOISE.sub("", (err or b"").decode("utf-8", "replace"))
    err = SANITIZER_NOISE.sub("", err)

    failures = []
    allowed = [expected_status(v) for v in case.get("exit_any", [case.get("exit", 0)])]
    if proc.returncode not in allowed:
        failures.append(f"exit status {proc.returncode}, expected {' or '.join(map(str, allowed))}")
    for stream, text in (("stdout", out), ("stderr", err)):
        if stream in case and text != case[stream]:
            failures.append(f"{stream} differs:\n--- expected\n{case[stream]!r}\n--- actual\n{text!r}")
        if stream + "_re" in case and not re.fullmatch(case[stream + "_re"], text, re.S):
            failures.append(f"{stream} does not match {case[stream + '_re']!r}:\n{text!r}")
    if failures:
        print(f"case {opts.case} of {opts.exe}:")
        for f in failures:
            print("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
