# SPDX-License-Identifier: MIT
# Debian packages, built the way Debian builds its own: debhelper from
# debian/, run by dpkg-buildpackage (cmake/debian/build_debs.cmake) in a
# copy of this tree, for each build in DEVCONFIG_PACKAGES (cross-built
# with Debian's crossbuild-essential-* where it is not this machine's;
# pkg.devconfig.wiringpi: the wiringPi runtime package). The package preset
# configures this alone: the build step makes the packages into a folder a
# variant, the test step judges them (tests/packaging).
find_program(DEVCONFIG_DPKG_BUILDPACKAGE dpkg-buildpackage)
if(NOT DEVCONFIG_DPKG_BUILDPACKAGE)
    message(FATAL_ERROR "the packages need dpkg-buildpackage and debhelper "
                        "(Debian packages dpkg-dev, debhelper, dh-python)")
endif()
# Each build of the packages is a variant: an architecture (amd64, arm64,
# armhf: the GPIO character device's runtime, the development files, the
# tools and python3-devconfig) or wiringpi-<architecture> (the wiringPi
# runtime alone, linked against a stand-in of wiringPi built in place).
set(DEVCONFIG_PACKAGES "amd64;arm64;armhf;wiringpi-arm64;wiringpi-armhf" CACHE STRING
    "The builds of the packages, each into build/package/<variant>/: amd64, arm64, armhf, wiringpi-arm64, wiringpi-armhf")
set(DEVCONFIG_WIRINGPI_PROFILES "pkg.devconfig.wiringpi,pkg.devconfig.standin")
execute_process(COMMAND dpkg-parsechangelog -l "${PROJECT_SOURCE_DIR}/debian/changelog" -S Version
    OUTPUT_VARIABLE DEVCONFIG_DEBIAN_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
if(NOT DEVCONFIG_DEBIAN_VERSION MATCHES "^${PROJECT_VERSION}-")
    message(FATAL_ERROR "debian/changelog is at ${DEVCONFIG_DEBIAN_VERSION}, "
                        "the project at ${PROJECT_VERSION}: add a changelog entry (dch -v)")
endif()

# The architecture and the build profiles of a variant.
function(devconfig_package_variant variant arch_out profiles_out)
    if(variant MATCHES "^wiringpi-(.+)$")
        set(${arch_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
        set(${profiles_out} "${DEVCONFIG_WIRINGPI_PROFILES}" PARENT_SCOPE)
    elseif(variant MATCHES "^(amd64|arm64|armhf)$")
        set(${arch_out} "${variant}" PARENT_SCOPE)
        set(${profiles_out} "" PARENT_SCOPE)
    else()
        message(FATAL_ERROR "DEVCONFIG_PACKAGES: no such build of the packages: ${variant}")
    endif()
endfunction()

# The architectures' cross-build set-up, asked of dpkg before anything is
# built (cmake/debian/cross_ready.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/debian/cross_ready.cmake")
set(_archs "")
foreach(variant IN LISTS DEVCONFIG_PACKAGES)
    devconfig_package_variant("${variant}" arch profiles)
    list(APPEND _archs "${arch}")
endforeach()
list(REMOVE_DUPLICATES _archs)
devconfig_cross_missing(_missing ARCHS ${_archs})
if(_missing)
    # As written: an error's text would be rewrapped.
    devconfig_cross_message(_said "${_missing}")
    message(NOTICE "${_said}")
    message(FATAL_ERROR "the packages cannot be cross-built here: see above")
endif()

# Made anew on every build: dpkg-buildpackage builds from nothing. One
# target a variant (debian-arm64, ...), one at a time, its log on the
# terminal.
foreach(variant IN LISTS DEVCONFIG_PACKAGES)
    devconfig_package_variant("${variant}" arch profiles)
    add_custom_target(debian-${variant} ALL
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                "-DWORK=${PROJECT_BINARY_DIR}/${variant}/dpkg" "-DOUT=${PROJECT_BINARY_DIR}/${variant}"
                "-DARCH=${arch}" "-DPROFILES=${profiles}"
                -P "${PROJECT_SOURCE_DIR}/cmake/debian/build_debs.cmake"
        USES_TERMINAL
        VERBATIM)
endforeach()

enable_testing()
add_subdirectory(tests/packaging)
