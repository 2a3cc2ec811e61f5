// SPDX-License-Identifier: MIT
// The SIMBOARD_* environment variables (environment.cpp).
#pragma once

namespace simboard {

// SIMBOARD_SETUP_RESULT as a whole number, 0 when unset (a message on
// standard error when it is not a number); "exit" sets *ends_program
// instead (and gives 0).
int setup_result_from_environment(bool* ends_program);

} // namespace simboard
