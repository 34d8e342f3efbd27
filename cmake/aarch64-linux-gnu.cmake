# Cross toolchain for the product target: 64-bit Arm Linux with glibc, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages are looked for under the target's root first and then as given, so that a consumer's
# CMAKE_PREFIX_PATH at an aarch64 install of hesk (which lies outside that root) is found.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The emulator, by its full path so that tests which start it with a PATH of their own still
# find it. qemu-user 7.2 can deadlock in the forked child of a threaded program (glib's slice
# allocator, held by another of its threads at fork time): G_SLICE=always-malloc avoids it.
find_program(HESK_QEMU_AARCH64 qemu-aarch64)
if(NOT HESK_QEMU_AARCH64)
  set(HESK_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env;G_SLICE=always-malloc;${HESK_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu)
