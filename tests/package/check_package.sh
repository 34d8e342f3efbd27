#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the consumer project against it with
# find_package(hesk) and runs it (expecting its exit code 42). For a cross build the consumer
# is configured as the README says: the installed toolchain file and CMAKE_PREFIX_PATH at the
# install, and it runs under the emulator.
# Usage: check_package.sh BUILD_DIR [EMULATOR...]
set -euo pipefail
build=$1 src=$(cd "$(dirname "$0")" && pwd)
shift
emulator=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
args=(-DCMAKE_PREFIX_PATH="$prefix")
[ ${#emulator[@]} -eq 0 ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/share/hesk/aarch64-linux-gnu.cmake")
cmake -G Ninja -S "$src/consumer" -B "$scratch/build" "${args[@]}" >/dev/null
cmake --build "$scratch/build" >/dev/null
libdir=$(dirname "$(find "$prefix/lib" -name 'libhesk.so.0' | head -n 1)")
status=0
LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$scratch/build/consumer" || status=$?
[ "$status" -eq 42 ] || { echo "consumer exited with $status, expected 42"; exit 1; }
echo "find_package(hesk) consumer built and ran"
