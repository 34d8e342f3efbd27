#!/usr/bin/env bash
# Builds the library and the demo for the product target and runs the demo under qemu
# (pass "native" as the first argument to run it natively); further arguments go to the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
flavour=aarch64
case "${1:-}" in native|aarch64|asan) flavour=$1; shift ;; esac
"$root/scripts/build.sh" "$flavour" demo >/dev/null
if [ "$flavour" = aarch64 ]; then
  # G_SLICE: qemu-user 7.2 can deadlock in a forked child of a threaded program without it.
  exec env G_SLICE=always-malloc qemu-aarch64 -L /usr/aarch64-linux-gnu "$root/build/aarch64/examples/demo" "$@"
else
  exec "$root/build/$flavour/examples/demo" "$@"
fi
