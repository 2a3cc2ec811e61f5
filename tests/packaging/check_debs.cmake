# SPDX-License-Identifier: MIT
# Makes the packages (cpack), then checks each .deb's control fields and
# control files, its files (unpacked with dpkg -x into a scratch root), that
# its binaries are stripped with their symbols in a -dbgsym package, that
# nothing in them names the build machine's folders, the library's ABI and
# NEEDED entries, and that pkg-config finds the unpacked library.
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(BUILD_DIR ARCH VERSION LIBDIR INCLUDEDIR PREFIX READELF SOURCE_DIR LAYER RUNTIME)

set(work "${BUILD_DIR}/deb-check")
file(REMOVE_RECURSE "${work}")
file(GLOB old "${BUILD_DIR}/*.deb" "${BUILD_DIR}/*.ddeb")
if(old)
    file(REMOVE ${old})
endif()
run(cpack --config "${BUILD_DIR}/CPackConfig.cmake" -B "${BUILD_DIR}")

string(REGEX REPLACE "^/" "" prefix "${PREFIX}")
set(lib "${prefix}/${LIBDIR}")
set(include "${prefix}/${INCLUDEDIR}")
set(doc "${prefix}/share/doc")

# name|section|field=value;field=value...
if(LAYER STREQUAL "wiringpi")
    set(runtime_fields "Depends=libc6 (>= 2.17), wiringpi (>= 3.0)|Provides=libdevconfig1 (= ${VERSION})|Conflicts=libdevconfig1|Replaces=libdevconfig1")
    set(needed "libwiringPi.so\;libc.so.6")
else()
    set(runtime_fields "Depends=libc6 (>= 2.17)|Conflicts=libdevconfig1-wiringpi")
    set(needed "libc.so.6")
endif()
set(packages "${RUNTIME}" libdevconfig-dev devconfig-tools)
set(arch_${RUNTIME} "${ARCH}")
set(arch_libdevconfig-dev "${ARCH}")
set(arch_devconfig-tools "${ARCH}")
if(PYTHON)
    list(APPEND packages python3-devconfig)
    set(arch_python3-devconfig all)
    set(fields_python3-devconfig
        "Section=python|Depends=libdevconfig1 (>= 1.0.0) OR libdevconfig1-wiringpi (>= 1.0.0), python3")
    set(python "${prefix}/lib/python3/dist-packages/devconfig")
    set(files_python3-devconfig "${python}/__init__.py" "${python}/_library.py"
        "${python}/simboard.py" "${python}/py.typed")
endif()
set(fields_${RUNTIME} "Section=libs|Multi-Arch=same|${runtime_fields}")
set(fields_libdevconfig-dev "Section=libdevel|Multi-Arch=same|Depends=libdevconfig1 (= ${VERSION})")
set(fields_devconfig-tools "Section=electronics|Depends=libdevconfig1 (= ${VERSION}), libc6 (>= 2.17)")
# Every package: its copyright, its changelog, its one lintian override.
macro(package_docs name)
    list(APPEND files_${name} "${doc}/${name}/copyright" "${doc}/${name}/changelog.Debian.gz"
         "${prefix}/share/lintian/overrides/${name}")
endmacro()
set(files_${RUNTIME} "${lib}/libdevconfig.so.1" "${lib}/libdevconfig.so.1.0.0")
set(files_libdevconfig-dev
    "${include}/DEV_Config.h" "${lib}/libdevconfig.so" "${lib}/pkgconfig/devconfig.pc"
    "${lib}/cmake/devconfig/devconfigConfig.cmake"
    "${lib}/cmake/devconfig/devconfigConfigVersion.cmake"
    "${lib}/cmake/devconfig/devconfigTargets.cmake"
    "${lib}/cmake/devconfig/devconfigTargets-relwithdebinfo.cmake")
set(files_devconfig-tools "${prefix}/bin/devconfig-calibrate" "${prefix}/bin/devconfig-wiring-check"
    "${prefix}/share/man/man1/devconfig-calibrate.1.gz"
    "${prefix}/share/man/man1/devconfig-wiring-check.1.gz")
foreach(name IN LISTS packages)
    package_docs(${name})
endforeach()
# The libraries and their development files sit in the multiarch folder.
if(NOT LIBDIR MATCHES "^lib/(x86_64-linux-gnu|aarch64-linux-gnu|arm-linux-gnueabihf)$")
    message(FATAL_ERROR "the libraries go to ${LIBDIR}, not to lib/<triplet>")
endif()

function(files_of deb out)
    run(dpkg-deb -c "${deb}")
    matches_per_line("${last_output}" "^[-l][^ ]* .* \\./([^ ]*[^/ ])( -> .*)?$" listed)
    set(${out} "${listed}" PARENT_SCOPE)
endfunction()

set(root "${work}/root")
set(debug_root "${work}/debug")
file(MAKE_DIRECTORY "${root}" "${debug_root}")
foreach(name IN LISTS packages)
    set(deb "${BUILD_DIR}/${name}_${VERSION}_${arch_${name}}.deb")
    if(NOT EXISTS "${deb}")
        file(GLOB made "${BUILD_DIR}/*.deb")
        message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
    endif()
    string(REPLACE "|" ";" fields
        "Package=${name}|Architecture=${arch_${name}}|Version=${VERSION}|${fields_${name}}")
    foreach(pair IN LISTS fields)
        string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
        set(field "${CMAKE_MATCH_1}")
        string(REPLACE " OR " " | " want "${CMAKE_MATCH_2}") # "|" parts the fields here
        run(dpkg-deb -f "${deb}" "${field}")
        string(STRIP "${last_output}" got)
        if(NOT got STREQUAL want)
            message(FATAL_ERROR "${name}: ${field} is '${got}', want '${want}'")
        endif()
    endforeach()

    # Exactly the expected files.
    files_of("${deb}" listed)
    set(want ${files_${name}})
    list(SORT want)
    if(NOT listed STREQUAL want)
        message(FATAL_ERROR "${name} holds [${listed}], want [${want}]")
    endif()
    run(dpkg -x "${deb}" "${root}")
    file(READ "${root}/${doc}/${name}/copyright" copyright)
    if(NOT copyright MATCHES "License: MIT" OR NOT copyright MATCHES "the devconfig authors")
        message(FATAL_ERROR "${name}: the copyright file does not give the MIT licence")
    endif()

    # Binaries: stripped, their symbols in the -dbgsym package.
    if(NOT name MATCHES "^(libdevconfig-dev|python3-devconfig)$")
        set(ddeb "${BUILD_DIR}/${name}-dbgsym_${VERSION}_${ARCH}.ddeb")
        if(NOT EXISTS "${ddeb}")
            message(FATAL_ERROR "${name}: no debug symbols package ${ddeb}")
        endif()
        files_of("${ddeb}" debug_files)
        if(NOT debug_files MATCHES "usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug")
            message(FATAL_ERROR "${name}-dbgsym holds [${debug_files}]")
        endif()
        run(dpkg -x "${ddeb}" "${debug_root}")
    endif()
endforeach()

foreach(binary "${lib}/libdevconfig.so.1.0.0" "${prefix}/bin/devconfig-calibrate"
               "${prefix}/bin/devconfig-wiring-check")
    run("${READELF}" -S --wide "${root}/${binary}")
    if(last_output MATCHES "\\.debug_info|\\.symtab")
        message(FATAL_ERROR "${binary} is not stripped")
    endif()
endforeach()

# The runtime package tells dpkg how to depend on it, and has ldconfig run
# by its trigger alone: no maintainer script.
file(MAKE_DIRECTORY "${work}/control")
run(dpkg-deb -e "${BUILD_DIR}/${RUNTIME}_${VERSION}_${ARCH}.deb" "${work}/control")
if(EXISTS "${work}/control/postinst" OR EXISTS "${work}/control/postrm")
    message(FATAL_ERROR "${RUNTIME} still has maintainer scripts")
endif()
file(READ "${work}/control/shlibs" shlibs)
file(READ "${work}/control/triggers" triggers)
if(NOT shlibs MATCHES "^libdevconfig 1 ${RUNTIME} \\(>= ${VERSION}\\)")
    message(FATAL_ERROR "${RUNTIME}: shlibs is '${shlibs}'")
endif()
if(NOT triggers MATCHES "activate-noawait ldconfig")
    message(FATAL_ERROR "${RUNTIME}: triggers is '${triggers}'")
endif()

# Nothing shipped names the folders it was built in.
foreach(tree "${root}" "${debug_root}")
    execute_process(COMMAND grep -r -a -l -F "${SOURCE_DIR}" "${tree}" OUTPUT_VARIABLE found
        RESULT_VARIABLE grep_status TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
    if(NOT grep_status MATCHES "^[01]$")
        message(FATAL_ERROR "grep over ${tree} failed (${grep_status})")
    elseif(grep_status EQUAL 0)
        message(FATAL_ERROR "these files name the build machine's ${SOURCE_DIR}:\n${found}")
    endif()
endforeach()

run("${CMAKE_COMMAND}" -DREADELF=${READELF} "-DLIBRARY=${root}/${lib}/libdevconfig.so.1.0.0"
    "-DNEEDED=${needed}" -P "${SOURCE_DIR}/tests/abi/check_exports.cmake")

# The unpacked pkg-config file points into the scratch root.
set(ENV{PKG_CONFIG_PATH} "${root}/${lib}/pkgconfig")
run(pkg-config --cflags --libs devconfig)
string(STRIP "${last_output}" flags)
string(REGEX MATCH "-I([^ ]+)" _ "${flags}")
set(include_dir "${CMAKE_MATCH_1}")
string(REGEX MATCH "-L([^ ]+)" _ "${flags}")
set(lib_dir "${CMAKE_MATCH_1}")
if(NOT EXISTS "${include_dir}/DEV_Config.h" OR NOT EXISTS "${lib_dir}/libdevconfig.so"
   OR NOT flags MATCHES "-ldevconfig")
    message(FATAL_ERROR "pkg-config on the unpacked package gives: ${flags}")
endif()
message(STATUS "${ARCH}: ${packages} and their -dbgsym packages checked")
file(REMOVE_RECURSE "${work}")
