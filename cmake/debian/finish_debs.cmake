# SPDX-License-Identifier: MIT
# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS), on
# each .deb: what CPack 3.25 cannot write itself. The packages that
# CPACK_DEVCONFIG_MULTIARCH_SAME names get "Multi-Arch: same"; the ldconfig
# calls CPack puts into postinst and postrm go (the runtime package's
# trigger runs ldconfig, the current way), and with them scripts left with
# nothing to do. Rebuilt with dpkg-deb, as root-owned as before.
cmake_minimum_required(VERSION 3.25)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    get_filename_component(name "${deb}" NAME)
    string(REGEX REPLACE "_.*" "" package "${name}")
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    if(package IN_LIST CPACK_DEVCONFIG_MULTIARCH_SAME AND NOT control MATCHES "Multi-Arch:")
        string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control
                             "${control}")
        file(WRITE "${tree}/DEBIAN/control" "${control}")
    endif()
    foreach(script postinst postrm)
        set(path "${tree}/DEBIAN/${script}")
        if(EXISTS "${path}")
            file(READ "${path}" text)
            string(REGEX REPLACE "[^\n]*ldconfig[^\n]*\n" "" text "${text}")
            string(REGEX REPLACE "if \\[ [^\n]* \\]; then\n[ \t\n]*fi\n" "" text "${text}")
            string(REGEX REPLACE "#![^\n]*\n|set -e\n" "" text "${text}")
            if(text MATCHES "^[ \t\n]*$")
                file(REMOVE "${path}")
            else()
                file(WRITE "${path}" "${text}")
            endif()
        endif()
    endforeach()
    file(REMOVE "${deb}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
