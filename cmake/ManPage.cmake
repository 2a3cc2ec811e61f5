# SPDX-License-Identifier: MIT
# A program's manual page, made from its own --help and --version by
# help2man at build time, never written by hand: it cannot drift from the
# program. In a cross build the program runs under the emulator. Installed
# with the tools; the package builds need help2man (Debian package
# help2man), other builds go without the page when it is missing.
find_program(DEVCONFIG_HELP2MAN help2man)
if(NOT DEVCONFIG_HELP2MAN AND DEVCONFIG_PACKAGE_TESTS)
    message(FATAL_ERROR "the packages' manual pages need help2man (Debian package help2man)")
endif()

function(devconfig_man_page target description)
    cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
    if(NOT ARG_COMPONENT)
        set(ARG_COMPONENT tools)
    endif()
    if(NOT DEVCONFIG_HELP2MAN)
        return()
    endif()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/man")
    # help2man runs what it is given with --help and --version through the
    # shell, unquoted: a script of the program's own name, run as
    # ./<name> from its folder so that no folder name (a space, a quote) is
    # split, which runs the program, through the emulator and with the
    # build's libraries where they are needed. The paths reach the script
    # in the environment, never parsed by a shell.
    set(runner "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
        string(REPLACE "'" "'\\''" word "${word}")
        string(APPEND runner "'${word}' ")
    endforeach()
    file(GENERATE OUTPUT "${dir}/bin/${target}"
        CONTENT "#!/bin/sh\nif [ -n \"$MAN_PAGE_LIBRARY_PATH\" ]; then\n    LD_LIBRARY_PATH=$MAN_PAGE_LIBRARY_PATH\n    export LD_LIBRARY_PATH\nfi\nexec ${runner}\"$MAN_PAGE_PROGRAM\" \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
    # help2man runs the program through the shell unquoted: it is named
    # from its own folder, so a build folder with a space in it works.
    add_custom_command(OUTPUT "${dir}/${target}.1.gz"
        COMMAND "${CMAKE_COMMAND}" -E env "MAN_PAGE_PROGRAM=$<TARGET_FILE:${target}>"
                "MAN_PAGE_LIBRARY_PATH=${DEVCONFIG_WIRINGPI_LINK_DIR}"
                "${DEVCONFIG_HELP2MAN}" --no-info --section=1 "--name=${description}"
                "--output=../${target}.1" "./${target}"
        COMMAND gzip -9nf "${dir}/${target}.1"
        WORKING_DIRECTORY "${dir}/bin"
        DEPENDS ${target}
        VERBATIM)
    add_custom_target(${target}_man_page ALL DEPENDS "${dir}/${target}.1.gz")
    install(FILES "${dir}/${target}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT ${ARG_COMPONENT})
endfunction()
