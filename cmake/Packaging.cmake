# SPDX-License-Identifier: MIT
# Debian packages, built the way Debian builds its own: debhelper from
# debian/, run by dpkg-buildpackage (cmake/debian/build_debs.cmake) in a
# copy of this tree, for DEVCONFIG_DEBIAN_ARCH (cross-built with Debian's
# crossbuild-essential-* where it is not this machine's) under the build
# profiles DEVCONFIG_DEBIAN_PROFILES (pkg.devconfig.wiringpi: the wiringPi
# runtime package). The package presets configure this alone: the build
# step makes the packages into the build folder, the test step judges them
# (tests/packaging).
find_program(DEVCONFIG_DPKG_BUILDPACKAGE dpkg-buildpackage)
if(NOT DEVCONFIG_DPKG_BUILDPACKAGE)
    message(FATAL_ERROR "the packages need dpkg-buildpackage and debhelper "
                        "(Debian packages dpkg-dev, debhelper, dh-python)")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _build_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(DEVCONFIG_DEBIAN_ARCH "${_build_arch}" CACHE STRING
    "Debian architecture of the packages (amd64, arm64, armhf)")
set(DEVCONFIG_DEBIAN_PROFILES "" CACHE STRING
    "Build profiles of the packages, comma-separated (pkg.devconfig.wiringpi,pkg.devconfig.standin)")
execute_process(COMMAND dpkg-parsechangelog -l "${PROJECT_SOURCE_DIR}/debian/changelog" -S Version
    OUTPUT_VARIABLE DEVCONFIG_DEBIAN_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
if(NOT DEVCONFIG_DEBIAN_VERSION MATCHES "^${PROJECT_VERSION}-")
    message(FATAL_ERROR "debian/changelog is at ${DEVCONFIG_DEBIAN_VERSION}, "
                        "the project at ${PROJECT_VERSION}: add a changelog entry (dch -v)")
endif()

# Made anew on every build: dpkg-buildpackage builds from nothing.
add_custom_target(debian_packages ALL
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DWORK=${PROJECT_BINARY_DIR}/dpkg" "-DOUT=${PROJECT_BINARY_DIR}"
            "-DARCH=${DEVCONFIG_DEBIAN_ARCH}" "-DPROFILES=${DEVCONFIG_DEBIAN_PROFILES}"
            -P "${PROJECT_SOURCE_DIR}/cmake/debian/build_debs.cmake"
    USES_TERMINAL
    VERBATIM)

enable_testing()
add_subdirectory(tests/packaging)
