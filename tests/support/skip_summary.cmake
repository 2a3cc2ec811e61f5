# SPDX-License-Identifier: MIT
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST, see
# tests/CMakeLists.txt): says why each skipped test was skipped, which
# ctest's own output does not (it prints "Skipped" alone). The reasons come
# from the run's log: a GoogleTest skip's message (the lines between
# "file:line: Skipped" and "[  SKIPPED ]"), or else the last line the test
# printed. Never fails: a summary is no test.
#
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P skip_summary.cmake
#
# While ctest runs its post-test commands, the run's log is still LOG.tmp
# (it takes its name when ctest ends).
if(EXISTS "${LOG}.tmp")
    set(LOG "${LOG}.tmp")
elseif(NOT LOG OR NOT EXISTS "${LOG}")
    return()
endif()
# One list item a line: brackets and semicolons in the tests' output are
# stood in for first (CMake's lists split on the one and group by the other).
file(READ "${LOG}" text)
string(REPLACE "[" "<lb>" text "${text}")
string(REPLACE "]" "<rb>" text "${text}")
string(REPLACE ";" "<sc>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(name "")
set(in_output FALSE)
set(in_reason FALSE)
set(reason "")
set(last_line "")
set(seen "")
set(report "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
        set(name "${CMAKE_MATCH_1}")
        set(in_output FALSE)
        set(in_reason FALSE)
        set(reason "")
        set(last_line "")
    elseif(line STREQUAL "Output:")
        set(in_output TRUE)
    elseif(line STREQUAL "<end of output>")
        set(in_output FALSE)
    elseif(in_output)
        if(line MATCHES "^<lb>  SKIPPED <rb> ")
            set(in_reason FALSE)
        elseif(in_reason)
            string(STRIP "${line}" part)
            if(NOT part STREQUAL "")
                string(APPEND reason "${sep}${part}")
                set(sep " ")
            endif()
        elseif(line MATCHES ": Skipped$" AND reason STREQUAL "")
            set(in_reason TRUE)
            set(sep "")
        elseif(NOT line MATCHES "^-+$" AND NOT line STREQUAL "")
            set(last_line "${line}")
        endif()
    elseif(line MATCHES "^Skip regular expression found in output" AND NOT name STREQUAL "")
        if(reason STREQUAL "")
            set(reason "${last_line}")
        endif()
        list(FIND seen "${name}" at)
        if(at EQUAL -1)
            list(APPEND seen "${name}")
            string(APPEND report "\n  ${name}: ${reason}")
        endif()
    endif()
endforeach()
if(NOT report STREQUAL "")
    string(REPLACE "<lb>" "[" report "${report}")
    string(REPLACE "<rb>" "]" report "${report}")
    string(REPLACE "<sc>" ";" report "${report}")
    message("Why the skipped tests were skipped:${report}")
endif()
