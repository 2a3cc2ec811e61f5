# SPDX-License-Identifier: MIT
# The path a Raspberry Pi build takes: a GPIO library laid out the way a
# system's wiringPi is (include/wiringPi.h, lib/libwiringPi.so with that
# unversioned SONAME, needing a library beside it as the real one needs
# libcrypt.so.1), found by the build's own detection. The scratch folder
# holds the simulated board under that layout, for this check only. With a
# toolchain file it is docs/building.md's cross-build recipe, to the letter.
#
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DWORK=... -DC_COMPILER=... -DGENERATOR=... -DREADELF=...
#         [-DTOOLCHAIN=file -DRUNNER=emulator;its;arguments] -P real_wiringpi_path.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(SOURCE_DIR SCRATCH WORK C_COMPILER GENERATOR READELF)


file(REMOVE_RECURSE "${WORK}")
if(TOOLCHAIN)
    set(find "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_FIND_ROOT_PATH=${SCRATCH}")
else()
    set(find "-DCMAKE_PREFIX_PATH=${SCRATCH}")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}/build" -G "${GENERATOR}"
    -DDEVCONFIG_GPIO=wiringpi ${find}
    -DDEVCONFIG_BUILD_TESTS=OFF -DDEVCONFIG_BUILD_EXAMPLES=OFF -DDEVCONFIG_WERROR=ON)
# Looked for as text: the folder's name may hold what a regex takes for its own.
string(FIND "${last_output}" "GPIO layer: wiringPi (${SCRATCH}/lib/libwiringPi.so)" picked)
if(picked LESS 0)
    message(FATAL_ERROR "the build did not pick the scratch wiringPi:\n${last_output}")
endif()
# A Pi's copy names no folder for its own libraries: neither does this one.
run("${READELF}" -d "${SCRATCH}/lib/libwiringPi.so")
if(last_output MATCHES "R(UN)?PATH")
    message(FATAL_ERROR "the scratch wiringPi carries a search path:\n${last_output}")
endif()
# The library and both tools link, finding libcrypt.so.1 beside wiringPi.
run("${CMAKE_COMMAND}" --build "${WORK}/build")
foreach(program tools/wiring_check/devconfig-wiring-check tools/calibrate/devconfig-calibrate)
    if(NOT EXISTS "${WORK}/build/${program}")
        message(FATAL_ERROR "${program} was not built against the found wiringPi")
    endif()
endforeach()

set(library "${WORK}/build/lib/libdevconfig.so")
run("${CMAKE_COMMAND}" -DREADELF=${READELF} -DLIBRARY=${library} "-DNEEDED=libwiringPi.so\;libc.so.6"
    -P "${CMAKE_CURRENT_LIST_DIR}/../abi/check_exports.cmake")

# A C caller linked against it works through the layer it found.
run("${C_COMPILER}" -std=c99 -pedantic -Wall -Wextra -Werror
    "-I${SOURCE_DIR}/lib" "${SOURCE_DIR}/tests/programs/c_caller.c"
    "-L${WORK}/build/lib" -ldevconfig "-Wl,-rpath-link,${SCRATCH}/lib" -o "${WORK}/c_caller")
set(ENV{LD_LIBRARY_PATH} "${WORK}/build/lib:${SCRATCH}/lib")
run(${RUNNER} "${WORK}/c_caller")
if(NOT last_output MATCHES "^set wiringPi lib success !!! \r?\nread 0xFF\n$")
    message(FATAL_ERROR "c_caller on the found wiringPi printed:\n${last_output}")
endif()
message(STATUS "built against ${SCRATCH}/lib/libwiringPi.so, linked and ran")
file(REMOVE_RECURSE "${WORK}")
