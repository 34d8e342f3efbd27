#!/usr/bin/env bash
# Builds the Debian packages of a build directory, checks them with lintian, installs them into
# a scratch root with dpkg, and builds and runs consumers against that root: through pkg-config
# and through find_package(hesk) (a cross build's consumer with the toolchain file the
# development package ships, run under the emulator). A panicking consumer shows that the
# stripped library's frames get their file and line from the debug package.
# Usage: check_debs.sh BUILD_DIR CXX [EMULATOR...]
set -euo pipefail
build=$1 cxx=$2
shift 2
emulator=("$@")
src=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$src/../../scripts/debs.sh" "$build" "$scratch/debs" >/dev/null
shopt -s nullglob
debs=("$scratch"/debs/*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected three packages, got: ${debs[*]##*/}"; exit 1; }

# Debian's checks: no errors (warnings and notes are allowed).
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/deps.sh installs it)"; exit 1; }
if ! lint=$(lintian --fail-on error "${debs[@]}" 2>&1); then
  printf '%s\nlintian reports errors\n' "$lint"
  exit 1
fi

root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no C library in its package database; the dependencies are still
# checked below, by name.
dpkg --root="$root" --force-depends --force-architecture --force-not-root --log=/dev/null \
  -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }
depends=$(dpkg-deb -f "$scratch"/debs/libhesk-dev_*.deb Depends)
[[ $depends == libhesk0* ]] || { echo "libhesk-dev depends on '$depends'"; exit 1; }
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || { echo "${deb##*/} is not Multi-Arch: same"; exit 1; }
done
pc=$(find "$root/usr" -name hesk.pc)
[ -n "$pc" ] || { echo "no hesk.pc in the packages"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
[[ $libdir == "$root"/usr/lib/*-linux-gnu ]] || { echo "the library is in ${libdir#"$root"}, not a multiarch directory"; exit 1; }

run() {
  local status=0
  LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$1" || status=$?
  [ "$status" -eq 42 ] || { echo "$1 exited with $status, expected 42"; exit 1; }
}

# pkg-config, with the scratch root standing in for /: a plain include path and no language
# standard (the consumer picks its own, here C++23 where the compiler has it).
flags=$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs hesk)
want="-I$root/usr/include -L$libdir -lhesk"
[ "$(echo $flags)" = "$want" ] || { echo "pkg-config gives '$flags', expected '$want'"; exit 1; }
std=-std=c++20
echo 'int main() {}' | "$cxx" -std=c++23 -x c++ - -o /dev/null 2>/dev/null && std=-std=c++23
# shellcheck disable=SC2086
"$cxx" "$std" "$src/consumer/main.cpp" $flags -o "$scratch/consumer_pc"
run "$scratch/consumer_pc"

# find_package, the same root as the prefix; a cross build as the README describes it.
cmake_args=(-DCMAKE_PREFIX_PATH="$root/usr")
if [ ${#emulator[@]} -gt 0 ]; then
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/usr/share/hesk/aarch64-linux-gnu.cmake")
else
  cmake_args+=(-DCMAKE_CXX_COMPILER="$cxx")
fi
cmake -G Ninja -S "$src/consumer" -B "$scratch/build" "${cmake_args[@]}" >/dev/null
cmake --build "$scratch/build" >/dev/null
run "$scratch/build/consumer"

# The library in the package is stripped; with the debug package's files where backtraces look
# for them (/usr/lib/debug/.build-id, bound over the real one in a private mount namespace),
# the library's own frames show their source file and line again.
# shellcheck disable=SC2086
"$cxx" -std=c++20 "$src/consumer/panics.cpp" $flags -o "$scratch/panics"
library_line='^ +at .*/hesk/src/panicking\.cpp:[0-9]+:[0-9]+$'
trace() {
  LD_LIBRARY_PATH="$libdir" VORN_BACKTRACE=full "$@" "${emulator[@]}" "$scratch/panics" 2>&1 || true
}
if trace | grep -Eq "$library_line"; then
  echo "the stripped library's frames show source lines without the debug package"; exit 1
fi
if unshare -m true 2>/dev/null && [ -d /usr/lib/debug/.build-id ]; then
  with_debug=$(trace unshare -m sh -c 'mount --bind "$0" /usr/lib/debug/.build-id && exec "$@"' \
    "$root/usr/lib/debug/.build-id")
  grep -Eq "$library_line" <<<"$with_debug" ||
    { printf 'no source line in the library frames with the debug package:\n%s\n' "$with_debug"; exit 1; }
else
  echo "cannot bind the debug files over /usr/lib/debug/.build-id here: backtrace check skipped"
fi
echo "packages $(printf '%s ' "${debs[@]##*/}")pass lintian and install; pkg-config and find_package consumers built and ran"
