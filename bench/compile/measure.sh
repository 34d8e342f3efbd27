#!/usr/bin/env bash
# Compile time and stripped size of small programs on hesk beside the same programs on the
# C++ library and {fmt}: each program is compiled and linked as a user would (-std=c++20 -O2,
# one command), REPS times, and the median wall time is reported with the ratio.
# Usage: bench/compile/measure.sh [-c CPU] [-r REPS] [-x CXX]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/compile"
cpu=1
reps=5
cxx=g++
while getopts "c:r:x:" opt; do
  case "$opt" in
    c) cpu=$OPTARG ;;
    r) reps=$OPTARG ;;
    x) cxx=$OPTARG ;;
    *) exit 2 ;;
  esac
done
lib="$root/build/native"
[ -f "$lib/libhesk.so" ] || HESK_JOBS=${HESK_JOBS:-3} "$root/scripts/build.sh" native hesk >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
hesk_flags=(-I"$root/keel/include" -I"$root/alloc/include" -I"$root/hesk/include" -I"$root/panic_unwind/include"
            -I"$root/backtrace/include" -L"$lib" -lhesk -Wl,-rpath,"$lib")
fmt_flags=(-lfmt)

# Median wall time in seconds of compiling and linking SRC into OUT.
compile_time() {
  local src=$1 dst=$2; shift 2
  local times=()
  for ((i = 0; i < reps; ++i)); do
    local t0 t1
    t0=$(date +%s%N)
    taskset -c "$cpu" "$cxx" -std=c++20 -O2 "$src" -o "$dst" "$@"
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (reps + 1) / 2 ))p"
}

stripped_size() {
  strip -o "$1.stripped" "$1"
  stat -c %s "$1.stripped"
}

row() {
  local name=$1 hesk_src=$2 peer_src=$3
  local th tp sh sp
  th=$(compile_time "$hesk_src" "$out/$name.hesk" "${hesk_flags[@]}")
  tp=$(compile_time "$peer_src" "$out/$name.peer" "${fmt_flags[@]}")
  sh=$(stripped_size "$out/$name.hesk")
  sp=$(stripped_size "$out/$name.peer")
  awk -v n="$name" -v th="$th" -v tp="$tp" -v sh="$sh" -v sp="$sp" \
    'BEGIN { printf "%-14s %10d %10d %6.2f %11d %11d %6.2f\n", n, th, tp, th / tp, sh, sp, sh / sp }'
}
echo "($cxx, cpu $cpu, median of $reps; peer: the C++ library and {fmt}, both linked to shared libraries)"
printf '%-14s %10s %10s %6s %11s %11s %6s\n' program "hesk ms" "peer ms" ratio "hesk bytes" "peer bytes" ratio
row hello_print "$here/hello_print.cpp" "$here/hello_fmt.cpp"
row hello_prelude "$here/hello_prelude.cpp" "$here/hello_fmt.cpp"
row runner "$root/examples/runner.cpp" "$here/runner_std.cpp"
row echo_server "$root/examples/echo_server.cpp" "$here/echo_server_std.cpp"
row dir_sum "$here/dir_sum.cpp" "$here/dir_sum_std.cpp"
