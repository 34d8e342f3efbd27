# Install rules and the CMake package config, so that other projects can find_package(hesk).

# Libraries go to lib/<multiarch triplet> (lib/x86_64-linux-gnu, lib/aarch64-linux-gnu) under
# every prefix, as Debian lays them out, so that the two targets install side by side.
option(HESK_MULTIARCH_LIBDIR "Install libraries under lib/<multiarch triplet>" ON)
if(HESK_MULTIARCH_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Two components: "runtime" (the versioned shared library) and "dev" (headers, the
# unversioned link name, the CMake and pkg-config files).
install(TARGETS hesk EXPORT heskTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir IN LISTS HESK_INCLUDE_DIRS)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()
install(EXPORT heskTargets NAMESPACE hesk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/heskConfig.cmake.in
    ${PROJECT_BINARY_DIR}/heskConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/heskConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/heskConfig.cmake ${PROJECT_BINARY_DIR}/heskConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk COMPONENT dev)

# pkg-config: `c++ -std=c++20 $(pkg-config --cflags --libs hesk) app.cpp`. The file is written
# at install time with the install prefix spelled out, so that the include path it gives (and
# every diagnostic and backtrace line naming a header) is a plain absolute path. The language
# standard is the user's choice: the headers need C++20 or later.
set(HESK_PC_PREFIX @HESK_PC_PREFIX@)
configure_file(${PROJECT_SOURCE_DIR}/cmake/hesk.pc.in ${PROJECT_BINARY_DIR}/hesk.pc.in @ONLY)
install(CODE "
  cmake_path(SET hesk_pc_prefix NORMALIZE \"\${CMAKE_INSTALL_PREFIX}\")
  string(REGEX REPLACE \"(.)/$\" \"\\\\1\" hesk_pc_prefix \"\${hesk_pc_prefix}\")
  file(READ \"${PROJECT_BINARY_DIR}/hesk.pc.in\" hesk_pc)
  string(REPLACE \"@HESK_PC_PREFIX@\" \"\${hesk_pc_prefix}\" hesk_pc \"\${hesk_pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/hesk.pc\" \"\${hesk_pc}\")" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/hesk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The cross toolchain file, for consumers that build for the Arm target with CMake.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/hesk
        COMPONENT dev)

include(${PROJECT_SOURCE_DIR}/cmake/hesk_package.cmake)
