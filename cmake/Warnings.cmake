# SPDX-License-Identifier: MIT
# Warning sets. The library and the simulated board get the strict one; test
# and example code the common one. DEVCONFIG_WERROR makes them errors (CI).
add_library(devconfig_warnings_common INTERFACE)
target_compile_options(devconfig_warnings_common INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow
    $<$<BOOL:${DEVCONFIG_WERROR}>:-Werror>)

add_library(devconfig_warnings_strict INTERFACE)
target_link_libraries(devconfig_warnings_strict INTERFACE devconfig_warnings_common)
target_compile_options(devconfig_warnings_strict INTERFACE
    -Wconversion -Wsign-conversion -Wcast-qual -Wundef $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
