# SPDX-License-Identifier: MIT
# Instructions executed by the library's own code, counted exactly by
# callgrind: per empty pass of the busy-wait, and per byte of each transfer
# (the library's functions only; the GPIO layer's share is left out).
#
#   cmake -DPROBES="O2=spi_probe_O2|O3=spi_probe_O3" -P callgrind_counts.cmake
find_program(VALGRIND valgrind REQUIRED)
find_program(ANNOTATE callgrind_annotate REQUIRED)

function(library_instructions probe toggle out_var)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/callgrind.out.probe")
    execute_process(COMMAND "${VALGRIND}" --tool=callgrind "--toggle-collect=${toggle}"
                            "--callgrind-out-file=${out}" ${probe} ${ARGN}
                    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "callgrind failed on ${probe}")
    endif()
    execute_process(COMMAND "${ANNOTATE}" --inclusive=no --threshold=100 --auto=no "${out}"
                    OUTPUT_VARIABLE listing ERROR_QUIET)
    # "  1,234 (12.3%)  ???:DEV_Delay_us [/path/libdevconfig_O2.so]" or without the percentage.
    set(total 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^ *([0-9,]+) .*:(DEV_[A-Za-z_]+|\\(anonymous namespace\\)::[a-z_]+)")
            string(REPLACE "," "" n "${CMAKE_MATCH_1}")
            if(line MATCHES "libdevconfig")
                math(EXPR total "${total} + ${n}")
            endif()
        endif()
    endforeach()
    file(REMOVE "${out}")
    set(${out_var} ${total} PARENT_SCOPE)
endfunction()

message("instructions in the library's own code (callgrind, exact)")
message("build  per-pass  write-m0  write-m1  write-m2  write-m3  read    (delay_loops 0 / 10)")
string(REPLACE "|" ";" PROBES "${PROBES}")
foreach(entry IN LISTS PROBES)
    if(entry STREQUAL "")
        continue()
    endif()
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(probe "${CMAKE_MATCH_2}")
    library_instructions("${probe}" DEV_SPI_WriteByte p0 0 0)
    library_instructions("${probe}" DEV_Delay_us short 0 1)
    library_instructions("${probe}" DEV_Delay_us long 0 101)
    # Mode 0 at factor 1 and 101: 245 units make 100 x 245 passes more.
    math(EXPR spin "(${long} - ${short})")
    math(EXPR per_pass "${spin} / (100 * 245)")
    set(row "")
    foreach(mode 0 1 2 3 read)
        set(cell "")
        foreach(loops 0 10)
            if(mode STREQUAL "read")
                library_instructions("${probe}" DEV_SPI_ReadByte n read ${loops})
            else()
                library_instructions("${probe}" DEV_SPI_WriteByte n ${mode} ${loops})
            endif()
            string(APPEND cell "${n}/")
        endforeach()
        string(REGEX REPLACE "/$" "" cell "${cell}")
        string(APPEND row "  ${cell}")
    endforeach()
    message("${name}     ${per_pass}        ${row}")
endforeach()
