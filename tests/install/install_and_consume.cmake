# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, checks the layout, then builds
# and runs two consumer projects against it: one through pkg-config, one
# through find_package.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DC_COMPILER=... -DGENERATOR=... -P install_and_consume.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(BUILD_DIR SOURCE_DIR WORK C_COMPILER GENERATOR)


file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

# A plain install, as the README gives it: the library and, on the
# simulated board, the board with it (under its own name).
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
        lib/cmake/devconfig/devconfigTargets.cmake
        lib/libsimboard.so.0
        include/simboard/simboard.h
        include/simboard/wiringPi.h)
    if(NOT EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "install lacks ${path}")
    endif()
endforeach()
# Never in wiringPi's place.
foreach(path include/wiringPi.h lib/libwiringPi.so)
    if(EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "an install must not put ${path} there")
    endif()
endforeach()
# Debian's files (lintian overrides, Debian changelogs) belong to the
# packages, which debian/ makes: a plain install has none.
file(GLOB_RECURSE debian_only RELATIVE "${prefix}"
    "${prefix}/share/lintian/*" "${prefix}/share/doc/*changelog.Debian*")
if(debian_only)
    message(FATAL_ERROR "a plain install puts Debian's files there: ${debian_only}")
endif()
file(READ_SYMLINK "${prefix}/lib/libdevconfig.so" link)
file(READ_SYMLINK "${prefix}/lib/libdevconfig.so.1" soname_link)
if(NOT link STREQUAL "libdevconfig.so.1" OR NOT soname_link STREQUAL "libdevconfig.so.1.0.0")
    message(FATAL_ERROR "symlinks: libdevconfig.so -> ${link}, libdevconfig.so.1 -> ${soname_link}")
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
