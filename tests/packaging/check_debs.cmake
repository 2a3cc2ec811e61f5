# Makes the packages (cpack), then checks each .deb's control fields and,
# unpacked with dpkg -x into a scratch root, its files, the library's ABI
# and NEEDED entries, and that pkg-config finds the unpacked library.
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(BUILD_DIR ARCH VERSION LIBDIR INCLUDEDIR PREFIX READELF SOURCE_DIR)


set(work "${BUILD_DIR}/deb-check")
file(REMOVE_RECURSE "${work}")
file(GLOB old "${BUILD_DIR}/*.deb")
if(old)
    file(REMOVE ${old})
endif()
run(cpack --config "${BUILD_DIR}/CPackConfig.cmake" -B "${BUILD_DIR}")

string(REGEX REPLACE "^/" "" prefix "${PREFIX}")
set(lib "${prefix}/${LIBDIR}")
set(include "${prefix}/${INCLUDEDIR}")
set(packages
    "libdevconfig1|libs|libc6 (>= 2.17), wiringpi"
    "libdevconfig-dev|libdevel|libdevconfig1 (= ${VERSION})"
    "devconfig-tools|electronics|libdevconfig1 (= ${VERSION}), libc6 (>= 2.17)")
set(files_devconfig-tools "${prefix}/bin/devconfig-calibrate")
set(files_libdevconfig1
    "${lib}/libdevconfig.so.1" "${lib}/libdevconfig.so.1.0.0")
set(files_libdevconfig-dev
    "${include}/DEV_Config.h" "${lib}/libdevconfig.so" "${lib}/pkgconfig/devconfig.pc"
    "${lib}/cmake/devconfig/devconfigConfig.cmake"
    "${lib}/cmake/devconfig/devconfigConfigVersion.cmake"
    "${lib}/cmake/devconfig/devconfigTargets.cmake"
    "${lib}/cmake/devconfig/devconfigTargets-relwithdebinfo.cmake")

set(root "${work}/root")
file(MAKE_DIRECTORY "${root}")
foreach(entry IN LISTS packages)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 section)
    list(GET fields 2 depends)
    set(deb "${BUILD_DIR}/${name}_${VERSION}_${ARCH}.deb")
    if(NOT EXISTS "${deb}")
        file(GLOB made "${BUILD_DIR}/*.deb")
        message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
    endif()
    foreach(pair "Package=${name}" "Architecture=${ARCH}" "Version=${VERSION}"
                 "Section=${section}" "Depends=${depends}")
        string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
        run(dpkg-deb -f "${deb}" "${CMAKE_MATCH_1}")
        string(STRIP "${last_output}" got)
        if(NOT got STREQUAL CMAKE_MATCH_2)
            message(FATAL_ERROR "${name}: ${CMAKE_MATCH_1} is '${got}', want '${CMAKE_MATCH_2}'")
        endif()
    endforeach()

    # Exactly the expected files, nothing of the simulated board.
    run(dpkg-deb -c "${deb}")
    set(listed "")
    string(REPLACE "\n" ";" lines "${last_output}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[-l][^ ]* .* \\./([^ ]*[^/ ])( -> .*)?$")
            list(APPEND listed "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT listed)
    set(want ${files_${name}})
    list(SORT want)
    if(NOT listed STREQUAL want)
        message(FATAL_ERROR "${name} holds [${listed}], want [${want}]")
    endif()
    run(dpkg -x "${deb}" "${root}")
endforeach()

run("${CMAKE_COMMAND}" -DREADELF=${READELF} "-DLIBRARY=${root}/${lib}/libdevconfig.so.1.0.0"
    "-DNEEDED=libwiringPi.so\;libc.so.6" -P "${SOURCE_DIR}/tests/abi/check_exports.cmake")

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
message(STATUS "${ARCH}: libdevconfig1 and libdevconfig-dev checked")
file(REMOVE_RECURSE "${work}")
