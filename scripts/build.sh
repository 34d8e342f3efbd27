#!/usr/bin/env bash
# Configures and builds one flavour: native | aarch64 | asan | tsan | clang | bench.  Usage: build.sh FLAVOUR [targets...]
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
  clang) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  bench) args+=(-DCMAKE_BUILD_TYPE=Release -DHESK_BENCH=ON -DHESK_TESTS=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
# Warnings are errors in the flavours the test command builds, so that they stay warning-free.
case "$flavour" in native|aarch64|asan|tsan|clang) args+=(-DHESK_WERROR=ON) ;; esac
if [ ! -f "$dir/build.ninja" ] ||
   { [[ " ${args[*]} " == *" -DHESK_WERROR=ON "* ]] && ! grep -q '^HESK_WERROR:BOOL=ON$' "$dir/CMakeCache.txt"; }; then
  cmake "${args[@]}" >/dev/null
fi
cmake --build "$dir" -j "${HESK_JOBS:-$(nproc)}" ${1:+--target "$@"}
