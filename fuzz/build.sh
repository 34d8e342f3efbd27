#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz/*.cpp with clang 14, AddressSanitizer and UBSan.
#
#   fuzz/build.sh            # all targets into build/fuzz/<name>
#   fuzz/build.sh utf8 elf   # only these
#   fuzz/run.sh [seconds]    # run each built target for that long (default 30)
#   build/fuzz/<name> crash-file   # replay one input
#
# The library sources are compiled into the targets (not linked from libhesk.so) so that the
# whole of the code under test is instrumented. A target whose first lines contain
# "fuzz-layers: keel", or that defines its own vorn_begin_unwind, is linked against the
# foundation layer only (with fuzz/support/keel_layer.cpp for what it takes from above);
# every other target gets all layers. Checks: AddressSanitizer, UBSan with pointer overflow.
# Objects are cached per source under build/fuzz/obj and rebuilt when the source or any header
# (public or private) is newer, and all of them when the compiler flags change.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=build/fuzz
jobs=${FUZZ_JOBS:-4}
CXX=${CXX:-clang++-14}

layers=(keel alloc hesk panic_unwind backtrace demangle hesk_detect)
includes=(-I.)
for l in "${layers[@]}"; do [[ -d $l/include ]] && includes+=(-I"$l/include"); done

common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-rtti -fno-strict-aliasing
        -fsanitize=address,undefined,pointer-overflow -fno-sanitize=vptr -fno-sanitize-recover=all -Wno-invalid-constexpr -Wno-unknown-attributes
        -D_GNU_SOURCE=1 "${includes[@]}" -include fuzz/source_location_shim.h)

mkdir -p "$out/obj"
# Objects built with other flags are rebuilt.
if [[ "$(cat "$out/obj/flags" 2>/dev/null)" != "$CXX ${common[*]}" ]]; then
  rm -f "$out"/obj/*.o
  printf '%s' "$CXX ${common[*]}" >"$out/obj/flags"
fi
newest_header=$(find "${layers[@]/%//include}" "${layers[@]/%//src}" fuzz/source_location_shim.h -name '*.h' -printf '%T@\n' 2>/dev/null | sort -n | tail -1 || true)

export CXX
export common_str="${common[*]}"

# Compile each library source once into the object cache.
stale=()
for l in "${layers[@]}"; do
  [[ -d $l/src ]] || continue
  while IFS= read -r src; do
    # The library's own operator new/delete and std::terminate would replace the sanitizer's.
    [[ $src == hesk/src/sys/cxxabi.cpp ]] && continue
    obj=$out/obj/${src//\//_}.o
    if [[ ! -f $obj || $src -nt $obj ]] ||
       awk -v h="$newest_header" -v o="$(stat -c %Y "$obj")" 'BEGIN { exit !(h > o) }'; then
      stale+=("$src")
    fi
  done < <(find "$l/src" -name '*.cpp' | sort)
done
if ((${#stale[@]})); then
  echo "compiling ${#stale[@]} library sources"
  printf '%s\n' "${stale[@]}" |
    xargs -P "$jobs" -I{} bash -c 'src={}; obj='"$out"'/obj/${src//\//_}.o;
      $CXX $common_str -fsanitize=fuzzer-no-link -DHESK_BUILDING_LIBRARY=1 -fexceptions -c "$src" -o "$obj"'
fi

rm -f "$out/keel.a" "$out/all.a"
ar rcs "$out/keel.a" "$out"/obj/keel_src_*.o
ar rcs "$out/all.a" "$out"/obj/*.o

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  src=fuzz/$t.cpp
  lib=$out/all.a
  libs=(-lpthread -ldl)
  if head -20 "$src" | grep -q 'fuzz-layers: keel' || grep -q '^void vorn_begin_unwind' "$src"; then
    lib=$out/keel.a
    libs=(fuzz/support/keel_layer.cpp)
  fi
  echo "linking $out/$t"
  "$CXX" "${common[@]}" -fsanitize=fuzzer "$src" -Wl,--whole-archive "$lib" -Wl,--no-whole-archive \
      "${libs[@]}" -o "$out/$t" &
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || failed=1; done
done
while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=1; done
exit "${failed:-0}"
