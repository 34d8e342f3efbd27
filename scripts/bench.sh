#!/usr/bin/env bash
# Builds the benchmarks and runs them pinned, with repetitions; each prints its ratio table
# from the medians.  Usage: bench.sh [-c CPULIST] [-r REPETITIONS] [NAME...]
#   NAME is a benchmark file's name (sync, io, ...); all of them by default.
#   CPULIST is taskset's list (default: one core, "1"); give several cores to the contended
#   lock and thread cases, e.g. -c 1-3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=1
reps=5
while getopts "c:r:" opt; do
  case "$opt" in
    c) cpus=$OPTARG ;;
    r) reps=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
"$root/scripts/build.sh" bench >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in "$root"/build/bench/bench/bench_*; do names+=("${b##*/bench_}"); done
fi
# Gaps that are known and accepted, said beside the figures that show them.
known() {
  case "$1" in
    search) echo "known and accepted: memchr on long spans on x86_64 is 1.7-2.0 of glibc's AVX2 code" \
                 "(hesk uses the portable 16-byte unit; on the product target both use Advanced SIMD)" ;;
    thread) echo "known and accepted: spawn and join of a thread is 1.26-1.38 of std::thread (the" \
                 "overflow-guard calls the thread start requires); available_parallelism re-reads the" \
                 "control group on every call, and reading /proc/self/cgroup alone costs more than the" \
                 "peer's whole call (probe_parallelism_syscalls times each step)" ;;
    float) echo "known and accepted: shortest floats are 1.05-1.25 of std::to_chars (the specified digit generation)" ;;
    fmt_int|fmt_one) echo "known and accepted: a short integer into a new String against fmt::format or a" \
                          "std::string compares an allocation with the peer's small-string buffer" ;;
  esac
}
for n in "${names[@]}"; do
  echo "=== $n (cpus $cpus, $reps repetitions)"
  known "$n"
  taskset -c "$cpus" "$root/build/bench/bench/bench_$n" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true
  if [ "$n" = search ] && [ "$(uname -m)" = x86_64 ]; then
    # glibc picks AVX2/EVEX code at run time; hesk uses the baseline 16-byte unit.  The same
    # byte searches again, against glibc's own baseline (SSE2) code.
    echo "=== $n: byte search against glibc restricted to SSE2 (cpus $cpus, $reps repetitions)"
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX,-AVX2,-AVX512F,-AVX512BW,-AVX512VL,-EVEX \
      taskset -c "$cpus" "$root/build/bench/bench/bench_$n" --benchmark_filter='memr?chr' \
      --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
  fi
done
