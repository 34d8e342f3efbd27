# Install rules and the CMake package config, so that other projects can find_package(hesk).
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

# pkg-config: `c++ $(pkg-config --cflags --libs hesk) app.cpp`. The file finds its prefix
# from where it lies, so the same file serves an install under any prefix and the packages.
file(RELATIVE_PATH HESK_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" HESK_PC_TO_PREFIX "${HESK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/hesk.pc.in ${PROJECT_BINARY_DIR}/hesk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hesk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

include(${PROJECT_SOURCE_DIR}/cmake/hesk_package.cmake)
