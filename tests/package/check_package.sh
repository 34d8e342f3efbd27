#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the consumer project against it with
# find_package(hesk) and runs it (expecting its exit code 42).
set -euo pipefail
build=$1 src=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -G Ninja -S "$src/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/build" >/dev/null
status=0
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/build/consumer" || status=$?
[ "$status" -eq 42 ] || { echo "consumer exited with $status, expected 42"; exit 1; }
echo "find_package(hesk) consumer built and ran"
