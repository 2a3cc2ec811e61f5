# SPDX-License-Identifier: MIT
# The packages build to the same bytes anywhere: builds them again from a
# second copy of the tree, in a folder of another name and length, in
# another time zone and locale and with another umask, and compares every
# package with the one the preset's build made.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DARCH=... [-DPROFILES=...] -P reproducible.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(SOURCE_DIR BUILD_DIR ARCH)

# dpkg-buildflags maps the build's folder out of what it compiles
# (-ffile-prefix-map) only where the folder's path has no character a
# shell or make would split or take as special (a space, say): elsewhere
# each build's folder is in its packages, and no two folders can match.
if(NOT BUILD_DIR MATCHES "^[-+:.0-9a-zA-Z~/_]+$")
    message(STATUS "not checked here: dpkg-buildflags leaves the build's folder "
                   "(${BUILD_DIR}) in the packages, as its path holds a character it does not map")
    return()
endif()

set(again "${BUILD_DIR}/reproducible/a-second-build-in-another-folder")
file(REMOVE_RECURSE "${BUILD_DIR}/reproducible")
set(DEVCONFIG_STEP_TIMEOUT 540)
run(sh -c "umask 0002 && exec \"$0\" \"$@\"" env TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    "${CMAKE_COMMAND}" "-DSOURCE_DIR=${SOURCE_DIR}" "-DWORK=${again}/dpkg" "-DOUT=${again}"
    "-DARCH=${ARCH}" "-DPROFILES=${PROFILES}" -P "${SOURCE_DIR}/cmake/debian/build_debs.cmake")

file(GLOB first RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*.deb" "${BUILD_DIR}/debug/*.deb")
file(GLOB second RELATIVE "${again}" "${again}/*.deb" "${again}/debug/*.deb")
list(SORT first)
list(SORT second)
if(NOT first STREQUAL second OR NOT first)
    message(FATAL_ERROR "the builds made [${first}] and [${second}]")
endif()
set(differ "")
foreach(deb IN LISTS first)
    file(SHA256 "${BUILD_DIR}/${deb}" one)
    file(SHA256 "${again}/${deb}" two)
    message(STATUS "${one} ${two} ${deb}")
    if(NOT one STREQUAL two)
        list(APPEND differ "${deb}")
    endif()
endforeach()
if(differ)
    message(FATAL_ERROR "not the same bytes: ${differ} (diffoscope ${BUILD_DIR}/X ${again}/X shows how)")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}/reproducible")
message(STATUS "both builds made the same bytes")
