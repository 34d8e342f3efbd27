#!/usr/bin/env bash
# Builds the word-counter example and a program of one-time cells holding values with
# destructors with clang++ against the built library, warning-free under -Wall -Wextra
# -Wpedantic -Wshadow, with the plain command line a user types (include directories, the
# library, an rpath), and runs them.
# Usage: check_clang.sh CLANGXX LIBRARY_DIR SOURCE_DIR
set -euo pipefail
clangxx=$1 libdir=$2 root=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
includes=()
for layer in keel alloc hesk panic_unwind backtrace demangle; do includes+=(-I"$root/$layer/include"); done
"$clangxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror "${includes[@]}" \
  "$root/examples/wordcount.cpp" -o "$scratch/wordcount" -L"$libdir" -lhesk -Wl,-rpath,"$libdir"
got=$(printf 'to be or not to be\nthat is\n' | "$scratch/wordcount" 2)
want=$'2 lines, 8 words, 6 distinct\n    2 be\n    2 to'
[ "$got" = "$want" ] || { printf 'clang-built wordcount printed:\n%s\n' "$got"; exit 1; }
"$clangxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror "${includes[@]}" \
  "$root/tests/package/once_cells.cpp" -o "$scratch/once_cells" -L"$libdir" -lhesk -Wl,-rpath,"$libdir"
got=$("$scratch/once_cells")
[ "$got" = ok ] || { printf 'clang-built once_cells printed:\n%s\n' "$got"; exit 1; }
