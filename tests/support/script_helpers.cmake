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

# Every program a script starts has a time limit, below the test's own
# (300 s): one that hangs is stopped (with what it started) and named.
if(NOT DEFINED DEVCONFIG_STEP_TIMEOUT)
    set(DEVCONFIG_STEP_TIMEOUT 240)
endif()

# And every one ends with the script: ctest stops a script past its own
# time limit with SIGKILL, which leaves cmake no say, so a program is
# started as ${ends_with_script} PROGRAM..., and the kernel kills it when
# cmake goes (setpriv's --pdeathsig, util-linux).
find_program(DEVCONFIG_SETPRIV setpriv)
if(DEVCONFIG_SETPRIV)
    set(ends_with_script "${DEVCONFIG_SETPRIV}" --pdeathsig KILL --)
else()
    message(WARNING "setpriv not found (Debian package util-linux): a program this script "
                    "starts may outlive it")
    set(ends_with_script "")
endif()

# Runs a command; stops with its output if it fails or runs out of time,
# else leaves what it printed on standard output in last_output.
function(run)
    execute_process(COMMAND ${ends_with_script} ${ARGN} TIMEOUT ${DEVCONFIG_STEP_TIMEOUT}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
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
