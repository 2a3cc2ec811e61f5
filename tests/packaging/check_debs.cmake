# SPDX-License-Identifier: MIT
# Checks the packages dpkg-buildpackage made (cmake/debian/build_debs.cmake)
# for what lintian does not judge: each package's control fields and files
# (unpacked with dpkg -x into a scratch root), a libc floor no lower than
# what the binaries need, the runtime package's shlibs and symbols naming
# either runtime, ldconfig by trigger alone, stripped binaries with their
# symbols in -dbgsym packages that dpkg can verify, Python byte-compiled at
# install and cleaned at removal, nothing that names the folders it was
# built in, the library's ABI and NEEDED entries, and that pkg-config finds
# the unpacked library.
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(BUILD_DIR ARCH VERSION SOURCE_DIR)

set(work "${BUILD_DIR}/deb-check")
file(REMOVE_RECURSE "${work}")
set(debug_dir "${BUILD_DIR}/debug")

set(triplet_amd64 x86_64-linux-gnu)
set(triplet_arm64 aarch64-linux-gnu)
set(triplet_armhf arm-linux-gnueabihf)
set(triplet "${triplet_${ARCH}}")
if(NOT triplet)
    message(FATAL_ERROR "no triplet known for ${ARCH}")
endif()
set(lib "usr/lib/${triplet}")
string(REGEX REPLACE "-[^-]*$" "" upstream "${VERSION}")
set(either "libdevconfig1 (>= ${upstream}) | libdevconfig1-wiringpi (>= ${upstream})")

# name -> fields (field=value, "|" apart) and files. A value of "libc6"
# stands for the libc floor, checked below against the binaries.
if(PROFILES MATCHES "pkg\\.devconfig\\.wiringpi")
    set(wiringpi ON)
    set(runtime libdevconfig1-wiringpi)
    set(packages ${runtime})
    set(fields_${runtime} "Depends=libc6, wiringpi (>= 3.0)|Provides=libdevconfig1 (= ${VERSION})|Conflicts=libdevconfig1|Replaces=libdevconfig1")
    set(needed "libwiringPi.so\;libc.so.6")
else()
    set(wiringpi OFF)
    set(runtime libdevconfig1)
    set(packages ${runtime} libdevconfig-dev devconfig-tools python3-devconfig devconfig-simboard)
    set(fields_${runtime} "Depends=libc6|Conflicts=libdevconfig1-wiringpi|Replaces=libdevconfig1-wiringpi")
    set(needed "libc.so.6")
endif()
string(APPEND fields_${runtime} "|Section=libs|Multi-Arch=same|Architecture=${ARCH}")
set(fields_libdevconfig-dev "Section=libdevel|Multi-Arch=same|Architecture=${ARCH}|Depends=libdevconfig1 (= ${VERSION}) OR libdevconfig1-wiringpi (= ${VERSION})")
set(fields_devconfig-tools "Section=electronics|Multi-Arch=foreign|Architecture=${ARCH}|Depends=libc6, ${either}")
set(fields_python3-devconfig "Section=python|Architecture=all|Depends=${either}, python3:any")
# dpkg-shlibdeps' floors, whatever they are: libsimboard is C++.
set(fields_devconfig-simboard "Section=electronics|Architecture=${ARCH}|Multi-Arch=no|Depends=libc6, ...")
string(REPLACE " | " " OR " either_or "${either}")
string(REPLACE "${either}" "${either_or}" fields_devconfig-tools "${fields_devconfig-tools}")
string(REPLACE "${either}" "${either_or}" fields_python3-devconfig "${fields_python3-devconfig}")

set(files_${runtime} "${lib}/libdevconfig.so.1" "${lib}/libdevconfig.so.1.0.0")
set(files_libdevconfig-dev
    usr/include/DEV_Config.h "${lib}/libdevconfig.so" "${lib}/pkgconfig/devconfig.pc"
    "${lib}/cmake/devconfig/devconfigConfig.cmake"
    "${lib}/cmake/devconfig/devconfigConfigVersion.cmake"
    "${lib}/cmake/devconfig/devconfigTargets.cmake"
    "${lib}/cmake/devconfig/devconfigTargets-none.cmake"
    usr/share/doc/libdevconfig-dev/examples/first_program.c
    usr/share/doc/libdevconfig-dev/examples/spi_modes.c)
set(files_devconfig-tools usr/bin/devconfig-calibrate usr/bin/devconfig-wiring-check
    usr/share/man/man1/devconfig-calibrate.1.gz usr/share/man/man1/devconfig-wiring-check.1.gz)
file(GLOB python_sources RELATIVE "${SOURCE_DIR}/python/devconfig" "${SOURCE_DIR}/python/devconfig/*.py")
set(files_python3-devconfig usr/lib/python3/dist-packages/devconfig/py.typed
    usr/share/doc/python3-devconfig/examples/first_program.py)
foreach(source IN LISTS python_sources)
    list(APPEND files_python3-devconfig "usr/lib/python3/dist-packages/devconfig/${source}")
endforeach()
set(sim "${lib}/devconfig/simboard")
set(files_devconfig-simboard usr/bin/devconfig-sim usr/share/man/man1/devconfig-sim.1.gz
    "${sim}/libdevconfig.so.1" "${sim}/libdevconfig.so.1.0.0" "${sim}/libsimboard.so"
    "${sim}/libsimboard.so.0" "${sim}/libsimboard.so.0.1.0" "${sim}/simboard-rec"
    "${lib}/pkgconfig/simboard.pc" usr/include/simboard/simboard.h
    usr/include/simboard/peripheral.h usr/share/simboard/module.gtkw)
# The binaries, each with its debug symbols in the -dbgsym package.
set(binaries_${runtime} "${lib}/libdevconfig.so.1.0.0")
set(binaries_devconfig-tools usr/bin/devconfig-calibrate usr/bin/devconfig-wiring-check)
set(binaries_devconfig-simboard usr/bin/devconfig-sim "${sim}/libdevconfig.so.1.0.0"
    "${sim}/libsimboard.so.0.1.0" "${sim}/simboard-rec")

function(files_of deb out)
    run(dpkg-deb -c "${deb}")
    matches_per_line("${last_output}" "^[-l][^ ]* .* \\./([^ ]*[^/ ])( -> .*)?$" listed)
    set(${out} "${listed}" PARENT_SCOPE)
endfunction()

function(field deb name out)
    run(dpkg-deb -f "${deb}" "${name}")
    string(STRIP "${last_output}" value)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Only the packages expected, nothing else.
file(GLOB made RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*.deb" "${debug_dir}/*.deb")
set(want_made "")
foreach(name IN LISTS packages)
    set(arch "${ARCH}")
    if(name STREQUAL "python3-devconfig")
        set(arch all)
    endif()
    set(deb_${name} "${BUILD_DIR}/${name}_${VERSION}_${arch}.deb")
    list(APPEND want_made "${name}_${VERSION}_${arch}.deb")
    if(binaries_${name})
        set(ddeb_${name} "${debug_dir}/${name}-dbgsym_${VERSION}_${ARCH}.deb")
        list(APPEND want_made "debug/${name}-dbgsym_${VERSION}_${ARCH}.deb")
    endif()
endforeach()
list(SORT made)
list(SORT want_made)
if(NOT made STREQUAL want_made)
    message(FATAL_ERROR "made [${made}], want [${want_made}]")
endif()

set(root "${work}/root")
set(debug_root "${work}/debug")
file(MAKE_DIRECTORY "${root}" "${debug_root}")
foreach(name IN LISTS packages)
    set(deb "${deb_${name}}")
    string(REPLACE "|" ";" pairs "Package=${name}|Version=${VERSION}|Source=devconfig|${fields_${name}}")
    foreach(pair IN LISTS pairs)
        string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
        set(name_of_field "${CMAKE_MATCH_1}")
        string(REPLACE " OR " " | " want "${CMAKE_MATCH_2}") # "|" parts the fields here
        field("${deb}" "${name_of_field}" got)
        # The libc floor is dpkg-shlibdeps': whatever it is, no lower than
        # the newest GLIBC_ version a binary of the package asks for.
        if(want MATCHES "^libc6(,|$)" AND got MATCHES "^libc6 \\(>= ([0-9.]+)\\)")
            set(floor_${name} "${CMAKE_MATCH_1}")
            string(REGEX REPLACE "^libc6" "libc6 (>= ${CMAKE_MATCH_1})" want "${want}")
        endif()
        # "..." ends a value whose rest is checked on its own.
        if(want MATCHES "^(.*)\\.\\.\\.$")
            string(LENGTH "${CMAKE_MATCH_1}" length)
            string(SUBSTRING "${got}" 0 ${length} got)
            set(want "${CMAKE_MATCH_1}")
        endif()
        if(NOT got STREQUAL want)
            message(FATAL_ERROR "${name}: ${name_of_field} is '${got}', want '${want}'")
        endif()
    endforeach()

    # Exactly the expected files, with the package's copyright and changelog.
    files_of("${deb}" listed)
    set(want ${files_${name}} "usr/share/doc/${name}/copyright"
        "usr/share/doc/${name}/changelog.Debian.gz")
    if(EXISTS "${SOURCE_DIR}/debian/${name}.lintian-overrides")
        list(APPEND want "usr/share/lintian/overrides/${name}")
    endif()
    list(SORT want)
    if(NOT listed STREQUAL want)
        message(FATAL_ERROR "${name} holds [${listed}], want [${want}]")
    endif()
    run(dpkg -x "${deb}" "${root}")
    file(READ "${root}/usr/share/doc/${name}/copyright" copyright)
    if(NOT copyright MATCHES "License: MIT" OR NOT copyright MATCHES "the devconfig authors")
        message(FATAL_ERROR "${name}: the copyright file does not give the MIT licence")
    endif()

    # Binaries: stripped, and needing no libc newer than the floor.
    set(newest "0")
    foreach(binary IN LISTS binaries_${name})
        run(readelf -S --wide "${root}/${binary}")
        if(last_output MATCHES "\\.debug_info|\\.symtab|\\.comment")
            message(FATAL_ERROR "${binary} is not stripped")
        endif()
        run(readelf -V --wide "${root}/${binary}")
        string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${last_output}")
        foreach(version IN LISTS versions)
            string(REPLACE "GLIBC_" "" version "${version}")
            if(version VERSION_GREATER newest)
                set(newest "${version}")
            endif()
        endforeach()
    endforeach()
    if(binaries_${name})
        if(NOT floor_${name} OR floor_${name} VERSION_LESS newest)
            message(FATAL_ERROR "${name}: depends on libc6 (>= ${floor_${name}}), "
                                "its binaries need GLIBC_${newest}")
        endif()
        message(STATUS "${name}: libc6 (>= ${floor_${name}}), binaries need GLIBC_${newest}")
    endif()

    # The -dbgsym package: the symbols by build-id, files dpkg can verify
    # (relative md5sums), not executable, Multi-Arch as its package's.
    if(binaries_${name})
        set(ddeb "${ddeb_${name}}")
        files_of("${ddeb}" debug_files)
        if(NOT debug_files MATCHES "usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug")
            message(FATAL_ERROR "${name}-dbgsym holds [${debug_files}]")
        endif()
        run(dpkg-deb -c "${ddeb}")
        if(last_output MATCHES "\n-[^ ]*x[^ ]* [^\n]*\\.debug\n")
            message(FATAL_ERROR "${name}-dbgsym has executable .debug files:\n${last_output}")
        endif()
        file(REMOVE_RECURSE "${work}/debug-control")
        run(dpkg-deb -e "${ddeb}" "${work}/debug-control")
        file(STRINGS "${work}/debug-control/md5sums" sums)
        foreach(line IN LISTS sums)
            if(NOT line MATCHES "^[0-9a-f]+  usr/lib/debug/")
                message(FATAL_ERROR "${name}-dbgsym: md5sums line '${line}'")
            endif()
        endforeach()
        field("${deb}" Multi-Arch package_multiarch)
        field("${ddeb}" Multi-Arch debug_multiarch)
        if(package_multiarch STREQUAL "same" AND NOT debug_multiarch STREQUAL "same")
            message(FATAL_ERROR "${name}-dbgsym is Multi-Arch '${debug_multiarch}'")
        endif()
        run(dpkg -x "${ddeb}" "${debug_root}")
    endif()
endforeach()

# The simulated board's package: its Depends are dpkg-shlibdeps' (the C
# and C++ runtimes, nothing of ours: the private folder is its own), and
# its libraries, private, have no shlibs, symbols or ldconfig trigger. The
# board's libdevconfig.so.1 finds libsimboard beside it, and the loader
# never searches that folder unless devconfig-sim says so.
if(NOT wiringpi)
    field("${deb_devconfig-simboard}" Depends sim_depends)
    if(NOT sim_depends MATCHES "^libc6 \\(>= [0-9.]+\\), libgcc-s1 \\(>= [0-9.]+\\), libstdc\\+\\+6 \\(>= [0-9.]+\\)$")
        message(FATAL_ERROR "devconfig-simboard: Depends is '${sim_depends}'")
    endif()
    set(control "${work}/sim-control")
    run(dpkg-deb -e "${deb_devconfig-simboard}" "${control}")
    foreach(file shlibs symbols triggers postinst postrm)
        if(EXISTS "${control}/${file}")
            message(FATAL_ERROR "devconfig-simboard has a ${file} file")
        endif()
    endforeach()
    run(readelf -d --wide "${root}/${sim}/libdevconfig.so.1.0.0")
    if(NOT last_output MATCHES "\\(SONAME\\)[^\n]*\\[libdevconfig\\.so\\.1\\]"
       OR NOT last_output MATCHES "\\(NEEDED\\)[^\n]*\\[libsimboard\\.so\\.0\\]"
       OR NOT last_output MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
        message(FATAL_ERROR "the simulated board's library:\n${last_output}")
    endif()
endif()

# The runtime package tells dpkg how to depend on it, either runtime
# serving, and has ldconfig run by its trigger alone.
set(control "${work}/control")
run(dpkg-deb -e "${deb_${runtime}}" "${control}")
if(EXISTS "${control}/postinst" OR EXISTS "${control}/postrm")
    message(FATAL_ERROR "${runtime} has maintainer scripts")
endif()
file(READ "${control}/shlibs" shlibs)
file(READ "${control}/symbols" symbols)
file(READ "${control}/triggers" triggers)
if(NOT shlibs STREQUAL "libdevconfig 1 ${either}\n")
    message(FATAL_ERROR "${runtime}: shlibs is '${shlibs}'")
endif()
string(REPLACE "(>= ${upstream})" "#MINVER#" either_template "${either}")
if(NOT symbols MATCHES "^libdevconfig\\.so\\.1 ([^\n]*)\n" OR NOT CMAKE_MATCH_1 STREQUAL either_template)
    message(FATAL_ERROR "${runtime}: symbols is '${symbols}'")
endif()
if(NOT triggers MATCHES "activate-noawait ldconfig")
    message(FATAL_ERROR "${runtime}: triggers is '${triggers}'")
endif()

# The Python package: byte-compiled when installed, its byte-code removed
# with it (dh_python3).
if(NOT wiringpi)
    set(control "${work}/python-control")
    run(dpkg-deb -e "${deb_python3-devconfig}" "${control}")
    file(READ "${control}/postinst" postinst)
    file(READ "${control}/prerm" prerm)
    if(NOT postinst MATCHES "py3compile -p python3-devconfig" OR NOT prerm MATCHES "py3clean -p python3-devconfig")
        message(FATAL_ERROR "python3-devconfig: postinst '${postinst}', prerm '${prerm}'")
    endif()
endif()

# Nothing shipped names the folders it was built in.
foreach(tree "${root}" "${debug_root}")
    foreach(folder "${SOURCE_DIR}" "${BUILD_DIR}")
        execute_process(COMMAND grep -r -a -l -F "${folder}" "${tree}" OUTPUT_VARIABLE found
            RESULT_VARIABLE grep_status TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
        if(NOT grep_status MATCHES "^[01]$")
            message(FATAL_ERROR "grep over ${tree} failed (${grep_status})")
        elseif(grep_status EQUAL 0)
            message(FATAL_ERROR "these files name the build machine's ${folder}:\n${found}")
        endif()
    endforeach()
endforeach()

# On the ARM targets the stack protector's canary, __stack_chk_guard, is
# the dynamic loader's: a library with a protected function needs it.
set(loader_arm64 ld-linux-aarch64.so.1)
set(loader_armhf ld-linux-armhf.so.3)
run(readelf --dyn-syms --wide "${root}/${lib}/libdevconfig.so.1.0.0")
if(loader_${ARCH} AND last_output MATCHES " UND __stack_chk_guard@")
    string(APPEND needed "\;${loader_${ARCH}}")
endif()
run("${CMAKE_COMMAND}" -DREADELF=readelf "-DLIBRARY=${root}/${lib}/libdevconfig.so.1.0.0"
    "-DNEEDED=${needed}" -P "${SOURCE_DIR}/tests/abi/check_exports.cmake")

# The unpacked pkg-config file points into the scratch root.
if(NOT wiringpi)
    set(ENV{PKG_CONFIG_PATH} "${root}/${lib}/pkgconfig")
    run(pkg-config --cflags --libs devconfig)
    # Read as a shell would: a space in a path comes with a backslash.
    separate_arguments(flags UNIX_COMMAND "${last_output}")
    set(include_dir "")
    set(lib_dir "")
    foreach(flag IN LISTS flags)
        if(flag MATCHES "^-I(.+)$" AND NOT include_dir)
            set(include_dir "${CMAKE_MATCH_1}")
        elseif(flag MATCHES "^-L(.+)$" AND NOT lib_dir)
            set(lib_dir "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT EXISTS "${include_dir}/DEV_Config.h" OR NOT EXISTS "${lib_dir}/libdevconfig.so"
       OR NOT flags MATCHES "-ldevconfig")
        message(FATAL_ERROR "pkg-config on the unpacked package gives: ${flags}")
    endif()
endif()
message(STATUS "${ARCH}: ${packages} and their -dbgsym packages checked")
file(REMOVE_RECURSE "${work}")
