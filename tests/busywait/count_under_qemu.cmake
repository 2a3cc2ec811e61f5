# SPDX-License-Identifier: MIT
# The busy-wait counted exactly on a target callgrind cannot run: the probe
# under qemu-user with the counting plugin, which counts the instructions
# executed inside DEV_Delay_us (or the yardstick) alone. As natively: u
# units at factor L cost u units at factor 0 plus exactly u * L passes (and
# a fixed entry per unit that makes passes), a pass costs PASS instructions,
# a unit that makes no pass at most UNIT and no more than the yardstick's.
#
#   cmake -DPROBE=... -DEMULATOR="qemu-aarch64;-L;/usr/aarch64-linux-gnu" -DCACHE=... -DSOURCE_DIR=...
#         -DPASS=4 -DUNIT=4 -DNAME=... -P count_under_qemu.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(PROBE EMULATOR CACHE SOURCE_DIR PASS UNIT NAME)

set(plugin "${CACHE}/count_plugin.so")
run(bash "${SOURCE_DIR}/tests/busywait/build_count_plugin.sh" "${CACHE}" "${plugin}")

function(count units loops out)
    set(extra ${ARGN})
    execute_process(COMMAND ${ends_with_script} ${EMULATOR} -plugin "${plugin}" -d plugin "${PROBE}" ${units} ${loops} ${extra}
        TIMEOUT ${DEVCONFIG_STEP_TIMEOUT} RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
    if(NOT status EQUAL 0 OR NOT stderr MATCHES "instructions ([0-9]+)")
        message(FATAL_ERROR "no count for ${units} x ${loops} ${extra} (${status}):\n${stdout}\n${stderr}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(problems "")
macro(expect what got want)
    if(NOT "${got}" EQUAL "${want}")
        list(APPEND problems "${what}: ${got}, want ${want}")
    endif()
endmacro()

# The costs, from runs long enough that every difference is exact.
count(1 1001 a)
count(1 2001 b)
math(EXPR pass_cost "(${b} - ${a}) / 1000")
math(EXPR pass_rest "(${b} - ${a}) % 1000")
count(1001 0 c)
count(2001 0 d)
math(EXPR unit_cost "(${d} - ${c}) / 1000")
math(EXPR unit_rest "(${d} - ${c}) % 1000")
count(1001 1 e)
math(EXPR entry "(${e} - ${c}) / 1001 - ${pass_cost}")
count(1001 0 f reference)
count(2001 0 g reference)
math(EXPR reference_unit "(${g} - ${f}) / 1000")
message(STATUS "[ ${NAME} ] ${pass_cost} instructions per pass, ${unit_cost} per unit at delay_loops 0 "
               "(+${entry} per unit that makes passes; the plain loop: ${reference_unit} per unit)")
expect("remainder of 1000 passes" ${pass_rest} 0)
expect("remainder of 1000 units" ${unit_rest} 0)
expect("instructions per pass" ${pass_cost} ${PASS})
# Entering a unit's passes sets a counter; it never costs a pass (one pass
# too many in every unit that makes passes would show here).
if(NOT entry LESS pass_cost)
    list(APPEND problems "entering a unit's passes costs ${entry}, a whole pass (${pass_cost}) or more")
endif()
if(unit_cost GREATER UNIT OR unit_cost GREATER reference_unit)
    list(APPEND problems "a unit at delay_loops 0 costs ${unit_cost}, at most ${UNIT} and the plain loop's ${reference_unit}")
endif()

# Units x factor passes, exactly; units cut to 16 bits (2^16 + 2 waits 2).
count(0 0 nothing)
foreach(case "0;10;0" "65536;10;0" "5;20;5" "1000;3;1000" "65538;10;2" "1;65535;1" "7;1;7")
    list(GET case 0 units)
    list(GET case 1 loops)
    list(GET case 2 cut)
    count(${units} ${loops} got)
    if(cut EQUAL 0)
        expect("${units} units at delay_loops ${loops}" ${got} ${nothing})
        continue()
    endif()
    count(${cut} 0 base)
    math(EXPR want "${base} + ${cut} * ${loops} * ${pass_cost} + ${cut} * ${entry}")
    expect("${units} units at delay_loops ${loops}" ${got} ${want})
endforeach()

if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "the busy-wait in ${PROBE}:\n  ${problems}")
endif()
