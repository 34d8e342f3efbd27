# libhesk.so: every layer's sources in one shared library that needs only libc and libgcc_s.
set(HESK_LAYERS keel alloc hesk panic_unwind backtrace demangle hesk_detect)

set(HESK_SOURCES)
set(HESK_INCLUDE_DIRS)
foreach(layer IN LISTS HESK_LAYERS)
  file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${layer}/src/*.cpp ${PROJECT_SOURCE_DIR}/${layer}/src/*.S)
  list(APPEND HESK_SOURCES ${layer_sources})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${layer}/include)
    list(APPEND HESK_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/${layer}/include)
  endif()
endforeach()

# Flags every library translation unit is built with: no RTTI, but exceptions stay on so that
# frames keep their unwind tables and cleanups; hidden by default, exported names opt in.
set(HESK_LIB_FLAGS
    -fno-rtti -fexceptions -fvisibility=hidden -fvisibility-inlines-hidden
    -fno-threadsafe-statics -fno-strict-aliasing -fasynchronous-unwind-tables
    -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# CMake adds the C++ runtime libraries to targets of C++ objects linked by another language's
# driver; the library must not resolve anything from them.
list(REMOVE_ITEM CMAKE_CXX_IMPLICIT_LINK_LIBRARIES stdc++ m)

add_library(hesk SHARED ${HESK_SOURCES})
add_library(hesk::hesk ALIAS hesk)
target_compile_options(hesk PRIVATE ${HESK_LIB_FLAGS})
# The library's own panic locations read "hesk/src/...", not the build machine's checkout path;
# the debug information keeps real paths, so that backtraces and debuggers find the sources.
target_compile_options(hesk PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_compile_definitions(hesk PRIVATE HESK_BUILDING_LIBRARY=1 _GNU_SOURCE=1)
foreach(dir IN LISTS HESK_INCLUDE_DIRS)
  target_include_directories(hesk PUBLIC $<BUILD_INTERFACE:${dir}>)
endforeach()
target_include_directories(hesk PUBLIC $<INSTALL_INTERFACE:include>)
target_include_directories(hesk PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_features(hesk PUBLIC cxx_std_20)
# Link with the C driver so that libstdc++ is never pulled in; --no-undefined turns any
# accidental use of the C++ runtime into a link error instead of a load-time one.
set_target_properties(hesk PROPERTIES LINKER_LANGUAGE C
                                      VERSION ${PROJECT_VERSION} SOVERSION 0)
target_link_options(hesk PRIVATE
    -Wl,--no-undefined -Wl,-z,now -Wl,-z,relro
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libhesk.map)
set_property(TARGET hesk APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libhesk.map)
target_link_libraries(hesk PRIVATE -lgcc_s -lc -ldl -lpthread)
