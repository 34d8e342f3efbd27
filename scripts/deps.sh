#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root), or names them.
set -euo pipefail
packages=(cmake ninja-build g++ clang python3 pkg-config googletest libgtest-dev libbenchmark-dev
          g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
          libfmt-dev libfast-float-dev libicu-dev libabsl-dev
          clang-14 libclang-rt-14-dev   # clang++ builds and the fuzz targets (libFuzzer, sanitizers)
          llvm              # llvm-symbolizer, the symbolisation benchmarks' peer beside addr2line
          dwz libc6-dbg     # debug files for the symbolisation tests
          locales libc-l10n   # a Latin-1 locale and translated C library texts for the I/O error tests
          lintian)            # Debian's checks of the packages
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages; install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
