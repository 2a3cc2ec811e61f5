# SPDX-License-Identifier: MIT
# Debian packages through CPack: the runtime library, its development files
# (libdevconfig-dev) and the tools (devconfig-tools), for the architecture
# being built, each with a -dbgsym package of its debug symbols.
#
# On the GPIO character device (the default for the Pi's packages) the
# runtime package is libdevconfig1 and depends on the C library alone. On
# wiringPi it is libdevconfig1-wiringpi, which depends on Raspberry Pi OS's
# wiringpi package, provides libdevconfig1 and replaces it: the two are
# never installed together.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME devconfig)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "the devconfig authors <devconfig@localhost>")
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
# Set by hand: dpkg-shlibdeps cannot resolve a cross build's libraries, and
# wiringPi's package (Raspberry Pi OS) is not in Debian.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
if(DEVCONFIG_GPIO_LAYER STREQUAL "wiringpi")
    set(DEVCONFIG_RUNTIME_PACKAGE "${_library_package}-wiringpi")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.17), wiringpi")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_PROVIDES "${_library_package} (= ${_version})")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS "${_library_package}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_REPLACES "${_library_package}")
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "${PROJECT_DESCRIPTION} (shared library on wiringPi: the fastest line access, a Pi with wiringPi only)")
else()
    set(DEVCONFIG_RUNTIME_PACKAGE "${_library_package}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.17)")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS "${_library_package}-wiringpi")
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "${PROJECT_DESCRIPTION} (shared library on the GPIO character device: every Pi, no root)")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${DEVCONFIG_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for programs built against it, and ldconfig run on install.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdevconfig-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_library_package} (= ${_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "${PROJECT_DESCRIPTION} (header, pkg-config file and CMake package)")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME devconfig-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_library_package} (= ${_version}), libc6 (>= 2.17)")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "${PROJECT_DESCRIPTION} (devconfig-wiring-check, which checks the module's wiring, and devconfig-calibrate, which measures the delay unit)")

# Every package carries the licence as its copyright file.
foreach(component runtime development tools)
    string(TOUPPER "${component}" _upper)
    install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}"
        COMPONENT ${component})
endforeach()

include(CPack)
