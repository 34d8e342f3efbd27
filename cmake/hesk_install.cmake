# Install rules and the CMake package config, so that other projects can find_package(hesk).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS hesk EXPORT heskTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir IN LISTS HESK_INCLUDE_DIRS)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(EXPORT heskTargets NAMESPACE hesk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/heskConfig.cmake.in
    ${PROJECT_BINARY_DIR}/heskConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/heskConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/heskConfig.cmake ${PROJECT_BINARY_DIR}/heskConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/hesk)
