#!/usr/bin/env bash
# Builds every flavour and runs every test: native, aarch64 under qemu, and native under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the fuzz targets for a few seconds each,
# the lock and per-thread-variable tests under ThreadSanitizer, and a build of everything with
# clang++. Every build treats warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=${HESK_JOBS:-$(nproc)}
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Adds the counts of ctest's summary line ("N% tests passed, F tests failed out of T").
count() {
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1) || true
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
}
# Tests provoke allocation failures on purpose: the sanitizer allocator must return null then.
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
for flavour in native aarch64 asan; do
  echo "=== $flavour: build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour: test"
  if ! (cd "$root/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 900) | tee "$log"; then
    status=1
  fi
  count
done
# The fuzz targets (clang, AddressSanitizer, UBSan with pointer overflow), a few seconds each
# from their seeds, so that they keep building and finding nothing.
echo "=== fuzz: build"
fuzz_work=$(mktemp -d)
if FUZZ_JOBS=$jobs "$root/fuzz/build.sh" >"$log" 2>&1 &&
   echo "=== fuzz: run" && FUZZ_JOBS=$jobs FUZZ_WORK=$fuzz_work "$root/fuzz/run.sh" 3; then
  passed=$((passed + 1))
else
  grep -E 'error|FAILED' "$log" | head -20 || true
  failed=$((failed + 1))
  status=1
fi
rm -rf "$fuzz_work"
echo "=== tsan: build and test"
if "$root/scripts/build.sh" tsan hesk_tests &&
   "$root/build/tsan/tests/hesk_tests" --gtest_brief=1 --gtest_filter='Sync*:Tls*'; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi
echo "=== clang: build"
if "$root/scripts/build.sh" clang; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi
# One line for the whole run: every ctest entry of the three flavours, plus the fuzz and the
# TSan runs and the clang build.
echo "all flavours: $passed passed, $failed failed"
exit $status
