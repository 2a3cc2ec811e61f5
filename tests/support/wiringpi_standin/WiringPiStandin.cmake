# SPDX-License-Identifier: MIT
# A stand-in for a Raspberry Pi's wiringPi, laid out in `dir` as the
# cross-build recipe (docs/building.md) has a user copy the real one from a Pi:
# include/wiringPi.h, and lib/libwiringPi.so (the simulated board, under
# wiringPi's unversioned SONAME) with beside it the library it needs that a
# cross sysroot lacks, as the real one needs libcrypt.so.1 (a stand-in of
# that too). Like a Pi's copy it carries no RUNPATH, so a link against it
# finds its libcrypt only through -rpath-link. The wiringPi packages link
# against it and the install tests build against it; it is never
# installed.
#
#   devconfig_wiringpi_standin(DIR) -> target wiringpi_standin
function(devconfig_wiringpi_standin dir)
    set(standin "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    add_library(wiringpi_standin_crypt SHARED "${standin}/standin_crypt.c")
    set_target_properties(wiringpi_standin_crypt PROPERTIES
        OUTPUT_NAME crypt
        SOVERSION 1
        LIBRARY_OUTPUT_DIRECTORY "${dir}/lib")
    simboard_add_library(wiringpi_standin)
    target_sources(wiringpi_standin PRIVATE "${standin}/needs_crypt.c")
    target_link_libraries(wiringpi_standin PRIVATE wiringpi_standin_crypt)
    set_target_properties(wiringpi_standin PROPERTIES
        OUTPUT_NAME wiringPi
        SKIP_BUILD_RPATH ON
        LIBRARY_OUTPUT_DIRECTORY "${dir}/lib")
    add_custom_command(TARGET wiringpi_standin POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different
                "${PROJECT_SOURCE_DIR}/lib/gpio/interface/wiringPi.h" "${dir}/include/wiringPi.h"
        VERBATIM)
endfunction()
