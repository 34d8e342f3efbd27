#!/usr/bin/env bash
# Builds the Debian packages of a build directory, installs them into a scratch root with
# dpkg, and builds and runs a consumer against that root twice: through pkg-config and
# through find_package(hesk). Usage: check_debs.sh BUILD_DIR CXX [EMULATOR...]
# (the emulator runs the consumer when the build is a cross build).
set -euo pipefail
build=$1 cxx=$2
shift 2
emulator=("$@")
src=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/debs" >/dev/null)
shopt -s nullglob
debs=("$scratch"/debs/*.deb)
[ ${#debs[@]} -eq 2 ] || { echo "expected two packages, got: ${debs[*]##*/}"; exit 1; }
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The scratch root has no C library in its package database; the dependencies are still
# checked below, by name.
dpkg --root="$root" --force-depends --force-architecture --force-not-root --log=/dev/null \
  -i "${debs[@]}" >/dev/null
depends=$(dpkg-deb -f "$scratch"/debs/libhesk-dev*.deb Depends)
[[ $depends == libhesk0* ]] || { echo "libhesk-dev depends on '$depends'"; exit 1; }
pc=$(find "$root/usr" -name hesk.pc)
[ -n "$pc" ] || { echo "no hesk.pc in the packages"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

run() {
  local status=0
  LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$1" || status=$?
  [ "$status" -eq 42 ] || { echo "$1 exited with $status, expected 42"; exit 1; }
}

# pkg-config, with the scratch root standing in for /.
flags=$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs hesk)
# shellcheck disable=SC2086
"$cxx" "$src/consumer/main.cpp" $flags -o "$scratch/consumer_pc"
run "$scratch/consumer_pc"

# find_package, the same root as the prefix.
cmake -G Ninja -S "$src/consumer" -B "$scratch/build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_ROOT_PATH="$root" >/dev/null
cmake --build "$scratch/build" >/dev/null
run "$scratch/build/consumer"
echo "packages $(printf '%s ' "${debs[@]##*/}")installed; pkg-config and find_package consumers built and ran"
