#!/usr/bin/env bash
# Builds the Debian packages of a built build directory (native: amd64, cross: arm64):
#   libhesk0          the runtime library, stripped, in /usr/lib/<multiarch triplet>
#   libhesk0-dbgsym   its debug information in /usr/lib/debug/.build-id/<xx>/<rest>.debug,
#                     where backtraces look for it
#   libhesk-dev       headers, the link name, the CMake and pkg-config files, the toolchain file
# Usage: debs.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/debs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$build/debs}
meta=$root/cmake/debian
# deb_arch, version, libdir, objcopy, strip, readelf: written by the build's configure step.
# shellcheck disable=SC1091
. "$build/debs.env"
debver=$version-1
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$meta/changelog" | head -n 1)
umask 022
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

for component in runtime dev; do
  DESTDIR=$stage/$component cmake --install "$build" --prefix /usr --component "$component" >/dev/null
done
lib=$stage/runtime/usr/$libdir/libhesk.so.$version
[ -f "$lib" ] || { echo "debs.sh: no $lib in the runtime install" >&2; exit 1; }
chmod 0644 "$lib"

# Debug information: kept apart under its build id, the library stripped and linked to it.
build_id=$("$readelf" -n "$lib" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
[ ${#build_id} -ge 4 ] || { echo "debs.sh: the library has no build id" >&2; exit 1; }
debug=$stage/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
mkdir -p "$(dirname "$debug")"
"$objcopy" --only-keep-debug --compress-debug-sections "$lib" "$debug"
chmod 0644 "$debug"
"$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$lib"
"$objcopy" --add-gnu-debuglink="$debug" "$lib"

# The oldest C library and unwinder that provide every symbol version the library uses.
versions=$("$readelf" --version-info "$lib")
glibc=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$versions" | sed 's/GLIBC_//' | sort -V | tail -n 1)
gcc=$(grep -o 'GCC_[0-9][0-9.]*' <<<"$versions" | sed 's/GCC_//' | sort -V | tail -n 1)

# package DIR NAME SECTION DEPENDS SUMMARY [EXTRA-FIELDS]: control data, documents and the .deb.
package() {
  local dir=$1 name=$2 section=$3 depends=$4 summary=$5 extra=${6:-}
  local doc=$dir/usr/share/doc/$name
  mkdir -p "$dir/DEBIAN" "$(dirname "$doc")"
  if [ "$section" = debug ]; then
    # A debug package holds debug files only; its documents are those of the package it serves.
    ln -s "${name%-dbgsym}" "$doc"
  else
    mkdir -p "$doc"
    cp "$meta/copyright" "$doc/copyright"
    gzip -9n <"$meta/changelog" >"$doc/changelog.Debian.gz"
  fi
  (cd "$dir" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$dir/DEBIAN/md5sums"
  {
    echo "Package: $name"
    echo "Source: hesk"
    echo "Version: $debver"
    echo "Architecture: $deb_arch"
    echo "Multi-Arch: same"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dir" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    [ -z "$extra" ] || printf '%s\n' "$extra"
    echo "Description: $summary"
    cat "$meta/description"
  } >"$dir/DEBIAN/control"
  find "$dir" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${name}_${debver}_${deb_arch}.deb" >/dev/null
}

mkdir -p "$out"
rm -f "$out"/*.deb
echo "libhesk 0 libhesk0 (>= $version)" >"$stage/runtime.shlibs"
mkdir -p "$stage/runtime/DEBIAN"
mv "$stage/runtime.shlibs" "$stage/runtime/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$stage/runtime/DEBIAN/triggers"
package "$stage/runtime" libhesk0 libs "libc6 (>= $glibc), libgcc-s1 (>= $gcc)" \
  "runtime and standard library of a compiled systems language"
package "$stage/dbgsym" libhesk0-dbgsym debug "libhesk0 (= $debver)" \
  "debug symbols for libhesk0" "Auto-Built-Package: debug-symbols
Build-Ids: $build_id"
package "$stage/dev" libhesk-dev libdevel "libhesk0 (= $debver)" \
  "development files of the hesk runtime library (C++20 headers)"
ls "$out"/*.deb
