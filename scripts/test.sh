#!/usr/bin/env bash
# Builds every flavour and runs every test: native, aarch64 under qemu, and native under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
status=0
# Tests provoke allocation failures on purpose: the sanitizer allocator must return null then.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
for flavour in native aarch64 asan; do
  echo "=== $flavour: build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour: test"
  if ! (cd "$root/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 900); then
    status=1
  fi
done
exit $status
