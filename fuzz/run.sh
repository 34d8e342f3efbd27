#!/usr/bin/env bash
# Runs each built fuzz target (see fuzz/build.sh) for the given seconds, default 30, at most
# FUZZ_JOBS (4) at a time, each on a corpus under $FUZZ_WORK/<target> (default /tmp/hesk-fuzz)
# seeded from fuzz/seeds/<target>/. Crash inputs land in $FUZZ_WORK/<target>-artifacts/.
# Exits with 1 if any target found a fault or is not built.
#
#   fuzz/run.sh [seconds] [target...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-30}
shift || true
jobs=${FUZZ_JOBS:-4}
work=${FUZZ_WORK:-/tmp/hesk-fuzz}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local t=$1 corpus=$work/$1 art=$work/$1-artifacts
  mkdir -p "$corpus" "$art"
  [[ -d fuzz/seeds/$t ]] && cp -n fuzz/seeds/"$t"/* "$corpus"/ 2>/dev/null || true
  if [[ $t == backtrace_parsers && ! -f $corpus/elf-seed ]]; then
    # A small real shared object (mode byte 0 selects the ELF parser), built here instead of
    # committed.
    local so=$work/seed.so
    if echo 'int f(void) { return 1; } int g = 2; static int h(void) { return 3; } int (*p)(void) = h;' |
        cc -x c - -shared -nostdlib -O1 -Wl,--build-id -Wl,-z,noseparate-code -Wl,-z,max-page-size=16 \
           -o "$so" 2>/dev/null; then
      { printf '\0'; cat "$so"; } >"$corpus/elf-seed"
    fi
  fi
  if [[ $t == dwarf && ! -f $corpus/dwarf-seed5 ]]; then
    # The debug sections of a small program built here (DWARF 4 and 5), in the target's
    # layout: mode byte, ten lengths, the sections, then the addresses of its functions.
    for v in 4 5; do
      local obj=$work/seed$v.so
      if printf '%s\n' 'static inline int g(int x) { return x * 3; }' \
           'int f(int x) { return g(x) + g(x + 1); }' 'int h(int y) { return f(y) - 1; }' |
          cc -x c - -shared -nostdlib -O2 -gdwarf-$v -o "$obj" 2>/dev/null; then
        python3 - "$obj" "$corpus/dwarf-seed$v" <<'PY' || true
import struct, subprocess, sys, os
obj, out = sys.argv[1], sys.argv[2]
names = [".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_line_str", ".debug_addr",
         ".debug_str_offsets", ".debug_ranges", ".debug_rnglists", ".debug_aranges"]
blobs = []
for n in names:
    path = obj + n
    r = subprocess.run(["objcopy", "-O", "binary", "--only-section=" + n, obj, path], capture_output=True)
    blobs.append(open(path, "rb").read() if r.returncode == 0 and os.path.exists(path) else b"")
data = b"\0" + b"".join(struct.pack("<I", len(b)) for b in blobs) + b"".join(blobs)
syms = subprocess.run(["nm", obj], capture_output=True, text=True).stdout.split("\n")
addrs = [int(l.split()[0], 16) for l in syms if l.endswith((" f", " h"))]
data += b"".join(struct.pack("<Q", a + d) for a in addrs for d in (0, 2, 5, 9))
open(out, "wb").write(data)
PY
      fi
    done
  fi
  if build/fuzz/"$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$art"/ "$corpus" >"$work/$t.log" 2>&1; then
    echo "$t: ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$') runs"
  else
    echo "$t: FAILED, see $work/$t.log and $art/"
    grep -m3 -E 'runtime error|ERROR: |mismatch' "$work/$t.log" | sed 's/^/  /' || true
    touch "$work/$t.failed"
  fi
}

mkdir -p "$work"
status=0
for t in "${targets[@]}"; do rm -f "$work/$t.failed"; done
for t in "${targets[@]}"; do
  [[ -x build/fuzz/$t ]] || { echo "$t: not built (fuzz/build.sh $t)"; status=1; continue; }
  run_one "$t" &
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
done
wait
for t in "${targets[@]}"; do [[ -e $work/$t.failed ]] && status=1; done
exit $status
