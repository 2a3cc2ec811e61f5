# SPDX-License-Identifier: MIT
# What the test scripts run with `cmake -P` share.

# Stops with a clear message unless every named variable is set.
macro(require_vars)
    foreach(_var ${ARGN})
        if(NOT ${_var})
            message(FATAL_ERROR "${_var} is not set")
        endif()
    endforeach()
endmacro()

# Runs a command; stops with its output if it fails, else leaves what it
# printed on standard output in last_output.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The first group REGEX captures on every line of TEXT that it matches,
# sorted, into OUT.
function(matches_per_line text regex out)
    set(found "")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        if(line MATCHES "${regex}")
            list(APPEND found "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
