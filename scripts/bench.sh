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
for n in "${names[@]}"; do
  echo "=== $n (cpus $cpus, $reps repetitions)"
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
