# Debian packages (`cmake --build <dir> --target debs`, or scripts/debs.sh <dir>): libhesk0, the
# runtime library; libhesk0-dbgsym, its debug information under /usr/lib/debug/.build-id/;
# libhesk-dev, everything a consumer builds with. The architecture follows the build (amd64
# natively, arm64 with the cross toolchain); every package is Multi-Arch: same, so that both
# install side by side.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(HESK_DEB_ARCH arm64)
else()
  set(HESK_DEB_ARCH amd64)
endif()
# What scripts/debs.sh needs to know about this build.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debs.env CONTENT "\
deb_arch=${HESK_DEB_ARCH}
version=${PROJECT_VERSION}
libdir=${CMAKE_INSTALL_LIBDIR}
objcopy=${CMAKE_OBJCOPY}
strip=${CMAKE_STRIP}
readelf=${CMAKE_READELF}
")
add_custom_target(debs
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/debs.sh ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/debs
    DEPENDS hesk USES_TERMINAL
    COMMENT "Debian packages in ${PROJECT_BINARY_DIR}/debs")
