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
