# SPDX-License-Identifier: MIT
# A script that runs a program through run() and hangs there, for
# child_process_test.cpp, which kills the script and expects the program to
# end with it.
#
#   cmake -DPID_FILE=... -P runs_a_program.cmake
include("${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake")
require_vars(PID_FILE)
run(sh -c "echo $$ >\"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 300" "${PID_FILE}")
