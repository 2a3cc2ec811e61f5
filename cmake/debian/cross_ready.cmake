# SPDX-License-Identifier: MIT
# Whether this machine can build the packages for each architecture asked
# for. One that is not this machine's is cross-built as Debian cross-builds
# its own: dpkg must know the architecture (dpkg --add-architecture), and
# the architecture's C library and cross toolchain must be installed
# (libc6-dev:ARCH, crossbuild-essential-ARCH), and its C++ runtime
# (libstdc++6:ARCH), which the simulated board's package needs and
# dpkg-shlibdeps must find. Without them
# dpkg-buildpackage runs for minutes and then fails in dpkg-shlibdeps
# ("cannot find library libc.so.6"), far from the cause; the package
# preset asks first, at configure.
#
#   devconfig_cross_missing(OUT ARCHS arm64 armhf)
#
# OUT: what is missing, one item a line, empty when nothing is. dpkg's
# database is the machine's, or the one DPKG_ADMINDIR names, as dpkg has it.
#
#   devconfig_cross_message(OUT MISSING)
#
# OUT: what configure says: what is missing, the README's lines that add
# it, and how to build this machine's packages alone.

function(devconfig_cross_missing out)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ARCHS")
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg --print-foreign-architectures
        OUTPUT_VARIABLE foreign OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" foreign "${foreign}")
    set(missing "")
    foreach(arch IN LISTS arg_ARCHS)
        if(arch STREQUAL native)
            continue()
        endif()
        if(NOT arch IN_LIST foreign)
            string(APPEND missing "the architecture ${arch} (dpkg --print-foreign-architectures "
                                  "does not list it)\n")
        endif()
        foreach(package libc6-dev:${arch} libstdc++6:${arch} crossbuild-essential-${arch})
            # 1: dpkg has never heard of it; 2 and up: dpkg-query could
            # not read the database, which is no answer.
            execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status}" ${package}
                OUTPUT_VARIABLE status ERROR_VARIABLE error RESULT_VARIABLE failed)
            if(NOT failed MATCHES "^[01]$")
                message(FATAL_ERROR "dpkg-query -W ${package} failed (${failed}): ${error}")
            endif()
            if(NOT status STREQUAL "installed")
                string(APPEND missing "the package ${package} (not installed)\n")
            endif()
        endforeach()
    endforeach()
    set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(devconfig_cross_message out missing)
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" "\n  " missing "  ${missing}")
    string(STRIP "${missing}" missing)
    set(${out} "the packages are cross-built for the Pi's architectures, and this machine lacks:
  ${missing}
The README's lines that add them (\"What a build machine needs\"):
  sudo dpkg --add-architecture arm64 && sudo dpkg --add-architecture armhf && sudo apt-get update
  sudo apt-get install crossbuild-essential-arm64 crossbuild-essential-armhf \\
      libc6-dev:arm64 libc6-dev:armhf libstdc++6:arm64 libstdc++6:armhf
or build this machine's alone: -DDEVCONFIG_PACKAGES=${native}" PARENT_SCOPE)
endfunction()
