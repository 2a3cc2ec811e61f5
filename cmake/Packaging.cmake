# SPDX-License-Identifier: MIT
# Debian packages through CPack: the runtime library, its development files
# (libdevconfig-dev) and the tools (devconfig-tools), for the architecture
# being built, each with a -dbgsym package of its debug symbols, in the
# multiarch layout (libraries under /usr/lib/<triplet>/, Multi-Arch: same),
# and as Debian's lintian wants them (a changelog and the licence in each,
# manual pages for the programs, ldconfig run by trigger alone).
#
# On the GPIO character device (the default for the Pi's packages) the
# runtime package is libdevconfig1 and depends on the C library alone. On
# wiringPi it is libdevconfig1-wiringpi, which depends on wiringPi 3's own
# package (wiringpi, from wiringPi's releases or its "./build debian";
# Raspberry Pi OS no longer ships one), provides libdevconfig1 and replaces
# it: the two are never installed together.
set(DEVCONFIG_PACKAGE_MAINTAINER "devconfig maintainers <devconfig@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(DEVCONFIG_PACKAGE_DATE "Fri, 18 Dec 2026 12:00:00 +0000"
    CACHE STRING "The date of the packages' changelog entry (RFC 5322), fixed so builds repeat")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME devconfig)
# Each package's own description starts with its synopsis: none in common.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${DEVCONFIG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Stripped binaries; their debug symbols go to -dbgsym packages (CPack
# strips them itself, with the target's objcopy).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_OBJCOPY_EXECUTABLE "${CMAKE_OBJCOPY}")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

set(_soversion "${PROJECT_VERSION_MAJOR}")
set(_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(_library_package "libdevconfig${_soversion}")
set(_about
    "Board access for a program that drives a peripheral module on a Raspberry Pi's\n"
    "GPIO header: a fixed pin map brought up and shut down, single lines driven and\n"
    "read, millisecond and busy-wait delays, and a two-wire software SPI in modes 0\n"
    "to 3, behind a flat C interface.")
string(CONCAT _about ${_about})
# Set by hand: dpkg-shlibdeps cannot resolve a cross build's libraries, and
# wiringPi's package is not in Debian.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
if(DEVCONFIG_GPIO_LAYER STREQUAL "wiringpi")
    set(DEVCONFIG_RUNTIME_PACKAGE "${_library_package}-wiringpi")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.17), wiringpi (>= 3.0)")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_PROVIDES "${_library_package} (= ${_version})")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS "${_library_package}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_REPLACES "${_library_package}")
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "Raspberry Pi GPIO-header module access, on wiringPi\n${_about}\n.\n"
        "This build sits on wiringPi 3, for the fastest line access.")
else()
    set(DEVCONFIG_RUNTIME_PACKAGE "${_library_package}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.17)")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS "${_library_package}-wiringpi")
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "Raspberry Pi GPIO-header module access, on the GPIO character device\n${_about}\n.\n"
        "This build reaches the lines through the kernel's GPIO character device: every\n"
        "Pi, the Pi 5 included, without root.")
endif()
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION ${CPACK_DEBIAN_RUNTIME_DESCRIPTION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${DEVCONFIG_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for programs built against it; ldconfig by trigger alone.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdevconfig-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_library_package} (= ${_version})")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Raspberry Pi GPIO-header module access, development files\n${_about}\n.\n"
    "This package holds the C header, the link name, a pkg-config file and a CMake\n"
    "package.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME devconfig-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_library_package} (= ${_version}), libc6 (>= 2.17)")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Raspberry Pi GPIO-header module access, wiring check and calibration\n${_about}\n.\n"
    "devconfig-wiring-check checks the module's wiring line by line, and\n"
    "devconfig-calibrate measures the delay unit and finds the delay factor that\n"
    "keeps the software SPI's clock under a peripheral's limit.")

# The Python package, on whichever runtime package is installed: the same
# for every architecture (Architecture: all), made beside each's packages.
option(DEVCONFIG_PACKAGE_PYTHON "Make the python3-devconfig package too" OFF)
if(DEVCONFIG_PACKAGE_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/devconfig"
        DESTINATION "lib/python3/dist-packages"
        COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-devconfig)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "${_library_package} (>= ${PROJECT_VERSION}) | ${_library_package}-wiringpi (>= ${PROJECT_VERSION}), python3")
    string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
        "Raspberry Pi GPIO-header module access, for Python 3\n${_about}\n.\n"
        "This package lets Python programs call the library, through ctypes, and\n"
        "drive the simulated board it can be built on.")
endif()

# Fields and control files CPack does not write as Debian wants them, set
# once the packages are made: Multi-Arch, and no ldconfig call in the
# maintainer scripts beside the trigger.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian/finish_debs.cmake")
set(DEVCONFIG_MULTIARCH_SAME "${DEVCONFIG_RUNTIME_PACKAGE};libdevconfig-dev")
set(CPACK_DEVCONFIG_MULTIARCH_SAME "${DEVCONFIG_MULTIARCH_SAME}")

# Every package carries the licence as its copyright file, and the
# changelog of its source (the same bytes in every architecture's
# package, as Multi-Arch: same needs).
configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in"
    "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
find_program(DEVCONFIG_GZIP gzip)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
    COMMAND "${DEVCONFIG_GZIP}" -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
            > "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
    DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog"
    VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" _upper)
    set(_package "${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}")
    install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright"
                  "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}"
        COMPONENT ${component})
    # What lintian says, each with the reason it does not apply.
    set(_overrides
        "# Built from the project's own tree, not uploaded to Debian: no bug to close.\n"
        "${_package}: initial-upload-closes-no-bugs\n")
    if(component STREQUAL "runtime" AND DEVCONFIG_GPIO_LAYER STREQUAL "wiringpi")
        list(APPEND _overrides
            "# The same library on another GPIO layer: it provides, conflicts with and replaces ${_library_package}.\n"
            "${_package}: package-name-doesnt-match-sonames ${_library_package}\n")
    endif()
    string(CONCAT _overrides ${_overrides})
    file(WRITE "${PROJECT_BINARY_DIR}/debian/overrides/${_package}" "${_overrides}")
    install(FILES "${PROJECT_BINARY_DIR}/debian/overrides/${_package}"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        COMPONENT ${component})
endforeach()

include(CPack)
