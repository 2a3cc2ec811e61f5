# SPDX-License-Identifier: MIT
# Builds tests/consumers/subdirectory, which takes this checkout in with
# add_subdirectory(), and runs its program on the simulated board.
#
#   cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -P subdirectory_consumer.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake")
require_vars(SOURCE_DIR WORK GENERATOR)

file(REMOVE_RECURSE "${WORK}")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumers/subdirectory" -B "${WORK}"
    -G "${GENERATOR}" "-DDEVCONFIG_CHECKOUT=${SOURCE_DIR}")
run("${CMAKE_COMMAND}" --build "${WORK}" --target consumer)
run("${WORK}/consumer")
if(NOT last_output MATCHES "CMake consumer: read 0xFF")
    message(FATAL_ERROR "add_subdirectory() consumer printed:\n${last_output}")
endif()
message(STATUS "the add_subdirectory() consumer built and ran")
file(REMOVE_RECURSE "${WORK}")
