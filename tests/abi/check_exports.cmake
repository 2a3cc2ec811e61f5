# SPDX-License-Identifier: MIT
# Checks the built library's dynamic ABI with readelf (which reads the ELF
# of any target): it defines exactly the nine functions and the settings
# record, unmangled, the record is 20 bytes in .bss, and it needs nothing
# but the GPIO layer and the C library.
#
#   cmake -DREADELF=... -DLIBRARY=... -DNEEDED="libsimboard.so.0;libc.so.6" -P check_exports.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(READELF LIBRARY NEEDED)

execute_process(COMMAND "${READELF}" --wide --dyn-syms "${LIBRARY}" OUTPUT_VARIABLE syms RESULT_VARIABLE s1
    TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
execute_process(COMMAND "${READELF}" --wide --dynamic "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE s2
    TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
execute_process(COMMAND "${READELF}" --wide --section-headers "${LIBRARY}" OUTPUT_VARIABLE sections RESULT_VARIABLE s3
    TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
if(NOT (s1 EQUAL 0 AND s2 EQUAL 0 AND s3 EQUAL 0))
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()

set(expected_functions DEV_Delay_ms DEV_Delay_us DEV_Digital_Read DEV_Digital_Write DEV_GPIO_Mode
    DEV_ModuleExit DEV_ModuleInit DEV_SPI_ReadByte DEV_SPI_WriteByte)
set(problems "")

# Section numbers to names: "  [23] .bss   NOBITS ..."
string(REPLACE "\n" ";" section_lines "${sections}")
foreach(line IN LISTS section_lines)
    if(line MATCHES "^ *\\[ *([0-9]+)\\] ([^ ]+)")
        set(section_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()

# "   12: 0000000000004070    20 OBJECT  GLOBAL DEFAULT   23 software_spi"
set(exported "")
string(REPLACE "\n" ";" sym_lines "${syms}")
foreach(line IN LISTS sym_lines)
    if(NOT line MATCHES "^ *[0-9]+: +[0-9a-f]+ +([0-9]+|0x[0-9a-f]+) +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ @]+)")
        continue()
    endif()
    set(size "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(bind "${CMAKE_MATCH_3}")
    set(visibility "${CMAKE_MATCH_4}")
    set(index "${CMAKE_MATCH_5}")
    set(name "${CMAKE_MATCH_6}")
    if(index STREQUAL "UND" OR bind STREQUAL "LOCAL" OR NOT visibility STREQUAL "DEFAULT")
        continue()
    endif()
    list(APPEND exported "${name}")
    if(name STREQUAL "software_spi")
        if(NOT type STREQUAL "OBJECT" OR NOT size STREQUAL "20" OR NOT section_${index} STREQUAL ".bss")
            list(APPEND problems "software_spi is ${type}, ${size} bytes, in ${section_${index}} (want OBJECT, 20, .bss)")
        endif()
    elseif(NOT type STREQUAL "FUNC")
        list(APPEND problems "${name} is ${type}, not FUNC")
    endif()
endforeach()
list(SORT exported)
set(want ${expected_functions} software_spi)
list(SORT want)
if(NOT exported STREQUAL want)
    list(APPEND problems "exports [${exported}], want [${want}]")
endif()

matches_per_line("${dynamic}" "\\(NEEDED\\) +Shared library: \\[([^]]+)\\]" needed)
set(want_needed ${NEEDED})
list(SORT want_needed)
if(NOT needed STREQUAL want_needed)
    list(APPEND problems "NEEDED [${needed}], want [${want_needed}]")
endif()

if(problems)
    string(REPLACE ";" "\n  " text "${problems}")
    message(FATAL_ERROR "ABI of ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "exports: ${exported}")
message(STATUS "NEEDED: ${needed}")
