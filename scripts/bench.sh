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
done
