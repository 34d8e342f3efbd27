#!/usr/bin/env bash
# Builds every flavour and runs every test: native, aarch64 under qemu, and native under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the lock and per-thread-variable tests
# under ThreadSanitizer.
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
echo "=== tsan: build"
"$root/scripts/build.sh" tsan hesk_tests
echo "=== tsan: test"
if ! "$root/build/tsan/tests/hesk_tests" --gtest_brief=1 --gtest_filter='Sync*:Tls*'; then
  status=1
fi
exit $status
