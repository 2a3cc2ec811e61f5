# SPDX-License-Identifier: MIT
# The package preset's check of the cross-build set-up
# (cmake/debian/cross_ready.cmake), asked of the real dpkg and dpkg-query
# on dpkg databases of our own (DPKG_ADMINDIR: their architectures and what
# they hold as installed), never the machine's. The lines its message gives
# as the fix must be the README's, as a user finds them there; and the
# package preset's configure, on a machine that has none of it, stops
# with that message before anything is built.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -P cross_ready_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(SOURCE_DIR WORK)
include("${SOURCE_DIR}/cmake/debian/cross_ready.cmake")

execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The foreign architectures the check is asked about: the Pi's two, or,
# on one of them, the other and amd64.
set(wanted arm64 armhf)
list(REMOVE_ITEM wanted "${native}")
if(NOT native STREQUAL "amd64")
    list(APPEND wanted amd64)
endif()
list(GET wanted 0 first)
list(GET wanted 1 second)

# A package's entry in a dpkg status file.
function(entry out package arch status)
    set(multi_arch "")
    if(NOT arch STREQUAL "all")
        set(multi_arch "Multi-Arch: same\n")
    endif()
    string(CONCAT text "Package: ${package}\nStatus: ${status}\nPriority: optional\n"
           "Section: devel\nMaintainer: nobody <nobody@localhost>\nArchitecture: ${arch}\n"
           "${multi_arch}Version: 1.0\nDescription: ${package}\n\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(ok "install ok installed")
entry(libc_first libc6-dev ${first} "${ok}")
entry(libc_second libc6-dev ${second} "${ok}")
entry(cxx_first libstdc++6 ${first} "${ok}")
entry(cxx_second libstdc++6 ${second} "${ok}")
entry(cross_first crossbuild-essential-${first} all "${ok}")
entry(cross_second crossbuild-essential-${second} all "${ok}")
entry(removed_libc_second libc6-dev ${second} "deinstall ok config-files")

# Each case: its name, the architectures dpkg knows, the status file, the
# architectures asked about, and what the check must find missing.
set(names "")
macro(case name arch_file status archs missing)
    list(APPEND names ${name})
    set(case_${name}_arch "${arch_file}")
    set(case_${name}_status "${status}")
    set(case_${name}_archs "${archs}")
    set(case_${name}_missing "${missing}")
endmacro()
set(all "${libc_first}${libc_second}${cxx_first}${cxx_second}${cross_first}${cross_second}")
case(a_fresh_machine "${native}\n" ""
    "${native};${first};${second}"
    "the architecture ${first} (dpkg --print-foreign-architectures does not list it)
the package libc6-dev:${first} (not installed)
the package libstdc++6:${first} (not installed)
the package crossbuild-essential-${first} (not installed)
the architecture ${second} (dpkg --print-foreign-architectures does not list it)
the package libc6-dev:${second} (not installed)
the package libstdc++6:${second} (not installed)
the package crossbuild-essential-${second} (not installed)
")
case(architectures_added_nothing_installed "${native}\n${first}\n${second}\n" ""
    "${first};${second}"
    "the package libc6-dev:${first} (not installed)
the package libstdc++6:${first} (not installed)
the package crossbuild-essential-${first} (not installed)
the package libc6-dev:${second} (not installed)
the package libstdc++6:${second} (not installed)
the package crossbuild-essential-${second} (not installed)
")
case(one_c_library_removed "${native}\n${first}\n${second}\n"
    "${libc_first}${removed_libc_second}${cxx_first}${cxx_second}${cross_first}${cross_second}"
    "${first};${second}"
    "the package libc6-dev:${second} (not installed)\n")
case(installed_but_the_architecture_removed "${native}\n${first}\n" "${all}"
    "${first};${second}"
    "the architecture ${second} (dpkg --print-foreign-architectures does not list it)\n")
case(everything_there "${native}\n${first}\n${second}\n" "${all}" "${native};${first};${second}" "")
case(this_machine_alone "${native}\n" "" "${native}" "")

set(failed "")
foreach(name IN LISTS names)
    set(admin "${WORK}/${name}")
    file(REMOVE_RECURSE "${admin}")
    file(MAKE_DIRECTORY "${admin}/info" "${admin}/updates")
    file(WRITE "${admin}/arch" "${case_${name}_arch}")
    file(WRITE "${admin}/status" "${case_${name}_status}")
    set(ENV{DPKG_ADMINDIR} "${admin}")
    devconfig_cross_missing(missing ARCHS ${case_${name}_archs})
    if(NOT missing STREQUAL case_${name}_missing)
        string(APPEND failed "${name}: found missing\n${missing}wanted\n${case_${name}_missing}\n")
    endif()
    file(REMOVE_RECURSE "${admin}")
endforeach()

# The message names what is missing, and its fix is the README's lines.
devconfig_cross_message(said "the package libc6-dev:${first} (not installed)\n")
file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT said MATCHES "lacks:\n  the package libc6-dev:${first} \\(not installed\\)\n")
    string(APPEND failed "the message does not name what is missing:\n${said}\n")
endif()
# The fix, from its first sudo to the line after which none follows, as
# the README has it (the message indents it by two).
string(FIND "${said}" "\n  sudo " from)
string(SUBSTRING "${said}" ${from} -1 fix)
string(REGEX REPLACE "\n[^ ][^\n]*$" "\n" fix "${fix}")
string(REPLACE "\n  " "\n" fix "${fix}")
string(FIND "${readme}" "${fix}" at)
if(from LESS 0 OR NOT fix MATCHES "\nsudo .*\nsudo " OR at LESS 0)
    string(APPEND failed "the message's fix is not the README's lines:\n${fix}\n")
endif()

# The configure of the package preset, on a fresh machine's database.
set(admin "${WORK}/fresh")
file(REMOVE_RECURSE "${admin}" "${WORK}/configure")
file(MAKE_DIRECTORY "${admin}/info" "${admin}/updates")
file(WRITE "${admin}/arch" "${native}\n")
file(WRITE "${admin}/status" "")
set(ENV{DPKG_ADMINDIR} "${admin}")
execute_process(COMMAND ${ends_with_script} "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}/configure"
                        -DDEVCONFIG_PACKAGE_TESTS=ON
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
if(status EQUAL 0 OR NOT err MATCHES "this machine lacks:" OR
   NOT err MATCHES "libc6-dev:${first} \\(not installed\\)" OR
   NOT err MATCHES "sudo dpkg --add-architecture arm64")
    string(APPEND failed "configure on a fresh machine: status ${status}\n${err}\n")
endif()
file(REMOVE_RECURSE "${admin}" "${WORK}/configure")

if(failed)
    message(FATAL_ERROR "${failed}")
endif()
message(STATUS "${names}: as expected; the message:\n${said}")
