# Installs the build into a scratch prefix, checks the layout, then builds
# and runs two consumer projects against it: one through pkg-config, one
# through find_package.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DC_COMPILER=... -DGENERATOR=... -P install_and_consume.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(BUILD_DIR SOURCE_DIR WORK C_COMPILER GENERATOR)


file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

# The library alone, as a plain install does it: no simulated board.
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
include(GNUInstallDirs)
set(libdir "${prefix}/lib")
foreach(path
        include/DEV_Config.h
        lib/libdevconfig.so
        lib/libdevconfig.so.1
        lib/libdevconfig.so.1.0.0
        lib/pkgconfig/devconfig.pc
        lib/cmake/devconfig/devconfigConfig.cmake
        lib/cmake/devconfig/devconfigConfigVersion.cmake
        lib/cmake/devconfig/devconfigTargets.cmake)
    if(NOT EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "install lacks ${path}")
    endif()
endforeach()
foreach(path include/wiringPi.h include/simboard lib/libsimboard.so lib/libwiringPi.so)
    if(EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "a plain install must not put ${path} there")
    endif()
endforeach()
file(READ_SYMLINK "${prefix}/lib/libdevconfig.so" link)
file(READ_SYMLINK "${prefix}/lib/libdevconfig.so.1" soname_link)
if(NOT link STREQUAL "libdevconfig.so.1" OR NOT soname_link STREQUAL "libdevconfig.so.1.0.0")
    message(FATAL_ERROR "symlinks: libdevconfig.so -> ${link}, libdevconfig.so.1 -> ${soname_link}")
endif()

# The consumers run on the simulated board, installed only when asked.
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --component simboard)
if(NOT EXISTS "${prefix}/include/simboard/wiringPi.h" OR EXISTS "${prefix}/include/wiringPi.h")
    message(FATAL_ERROR "the simulated board's header belongs in include/simboard/ only")
endif()

# Through pkg-config.
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run(pkg-config --cflags --libs devconfig)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" "${SOURCE_DIR}/tests/consumers/pkgconfig/main.c" ${flags}
    -o "${WORK}/pkgconfig_consumer")
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib")
run("${WORK}/pkgconfig_consumer")
if(NOT last_output MATCHES "pkg-config consumer: clock on GPIO 11, delay_loops 10")
    message(FATAL_ERROR "pkg-config consumer printed:\n${last_output}")
endif()
unset(ENV{LD_LIBRARY_PATH})

# Through find_package.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumers/cmake" -B "${WORK}/cmake_consumer"
    -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${WORK}/cmake_consumer")
run("${WORK}/cmake_consumer/consumer")
if(NOT last_output MATCHES "CMake consumer: read 0xFF")
    message(FATAL_ERROR "CMake consumer printed:\n${last_output}")
endif()
message(STATUS "installed to ${prefix}; both consumers built and ran")
file(REMOVE_RECURSE "${WORK}")
