#!/usr/bin/env bash
# Configures and builds one flavour: native | aarch64 | asan | tsan | bench.  Usage: build.sh FLAVOUR [targets...]
# HESK_JOBS sets the number of parallel jobs (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-native}; shift || true
dir="$root/build/$flavour"
args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$flavour" in
  native) ;;
  aarch64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake") ;;
  asan) args+=(-DCMAKE_BUILD_TYPE=Debug -DHESK_SANITIZE=address,undefined) ;;
  tsan) args+=(-DHESK_SANITIZE=thread) ;;
  bench) args+=(-DCMAKE_BUILD_TYPE=Release -DHESK_BENCH=ON -DHESK_TESTS=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
[ -f "$dir/build.ninja" ] || cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "${HESK_JOBS:-$(nproc)}" ${1:+--target "$@"}
