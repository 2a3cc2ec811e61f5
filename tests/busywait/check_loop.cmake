# SPDX-License-Identifier: MIT
# Looks at the machine code of DEV_Delay_us in a built library and checks
# that its innermost loop is really there: a backward branch whose body
# reads the 16-bit delay factor again on every pass (a 16-bit load, or on
# x86 a 16-bit compare against memory), and, given PASS, that the body is
# that many instructions.
#
#   cmake -DOBJDUMP=... -DLIBRARY=... [-DPASS=n] -P check_loop.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(OBJDUMP LIBRARY)

execute_process(
    COMMAND "${OBJDUMP}" -d --no-show-raw-insn --disassemble=DEV_Delay_us "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT ${DEVCONFIG_STEP_TIMEOUT})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY} (${status})")
endif()

# Keep the instruction lines of DEV_Delay_us: "  addr:<tab>mnemonic<tab>operands".
string(REGEX REPLACE ".*<DEV_Delay_us>:\n" "" body "${listing}")
string(REGEX REPLACE "\n\n.*" "" body "${body}")
string(REPLACE "\n" ";" lines "${body}")

set(addresses "")
set(texts "")
set(best_span -1)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *([0-9a-f]+):[ \t]+(.*)$")
        continue()
    endif()
    set(address "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    math(EXPR here "0x${address}" OUTPUT_FORMAT DECIMAL)
    list(APPEND addresses ${here})
    list(APPEND texts "${text}")
    # A branch back to a lower address inside the function.
    if(text MATCHES "^(j[a-z]+|b[a-z.]*|cb[n]?z)[ \t](.*[ ,\t])?([0-9a-f]+) <DEV_Delay_us\\+0x[0-9a-f]+>")
        math(EXPR target "0x${CMAKE_MATCH_3}" OUTPUT_FORMAT DECIMAL)
        if(target LESS here)
            math(EXPR span "${here} - ${target}")
            if(best_span LESS 0 OR span LESS best_span)
                set(best_span ${span})
                set(best_from ${target})
                set(best_to ${here})
            endif()
        endif()
    endif()
endforeach()

if(best_span LESS 0)
    message(FATAL_ERROR "DEV_Delay_us in ${LIBRARY} has no loop at all: the busy-wait was folded away\n${body}")
endif()

set(loads 0)
set(count 0)
set(loop_text "")
list(LENGTH addresses n)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
    list(GET addresses ${i} a)
    if(a GREATER_EQUAL best_from AND a LESS_EQUAL best_to)
        list(GET texts ${i} t)
        string(APPEND loop_text "  ${t}\n")
        math(EXPR count "${count} + 1")
        if(t MATCHES "^(movzw|ldrh)" OR t MATCHES "^cmpw?[ \t].*\(.*\),%(ax|bx|cx|dx|si|di|r[0-9]+w)$")
            math(EXPR loads "${loads} + 1")
        endif()
    endif()
endforeach()

if(loads LESS 1)
    message(FATAL_ERROR "the innermost loop of DEV_Delay_us does not re-read the delay factor:\n${loop_text}")
endif()
if(PASS AND NOT count EQUAL PASS)
    message(FATAL_ERROR "the innermost loop of DEV_Delay_us is ${count} instructions, want ${PASS}:\n${loop_text}")
endif()
message(STATUS "DEV_Delay_us innermost loop, ${count} instructions a pass:\n${loop_text}")
