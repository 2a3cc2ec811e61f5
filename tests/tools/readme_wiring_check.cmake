# SPDX-License-Identifier: MIT
# The README's sample of the wiring check: the rows it shows of the table
# after bring-up, up to its "...", must be the tool's first rows, in the
# tool's order, none left out (on a Pi the rows are the same; only the
# first line, which names the layer, differs).
#
#   cmake -DTOOL=... -DREADME=... [-DRUNNER=emulator;its;arguments] -P readme_wiring_check.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(TOOL README)
run(${RUNNER} "${TOOL}")
set(printed "${last_output}")

# The lines of the table after bring-up: from its heading to the first
# blank line, trailing blanks dropped.
function(table_after_bring_up text out)
    string(REGEX REPLACE "[ \r]+\n" "\n" text "${text}")
    string(FIND "${text}" "After bring-up:\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "no table after bring-up in:\n${text}")
    endif()
    string(SUBSTRING "${text}" ${at} -1 text)
    string(REGEX MATCH "After bring-up:\n[^\n]*\n([^\n]+\n)*" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
string(REGEX MATCH "\\$ devconfig-wiring-check\n[^`]*```" sample "${readme}")
string(REGEX REPLACE "\n *" "\n" sample "${sample}")
table_after_bring_up("${sample}" shown)
table_after_bring_up("${printed}" tool)
string(FIND "${shown}" "...\n" cut)
if(cut GREATER 0)
    string(SUBSTRING "${shown}" 0 ${cut} shown)
endif()
string(LENGTH "${shown}" length)
string(SUBSTRING "${tool}" 0 ${length} tool_start)
if(length LESS 100 OR NOT shown STREQUAL tool_start)
    message(NOTICE "the README shows\n${shown}\nthe tool prints\n${tool}")
    message(FATAL_ERROR "the README's sample is not the tool's first rows")
endif()
message(STATUS "the README's rows are the tool's first:\n${shown}")
