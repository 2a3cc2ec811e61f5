// SPDX-License-Identifier: MIT
// Names of the lines in waveforms (names.cpp): held apart from the board's
// core, which never needs them.
#pragma once

namespace simboard {

constexpr unsigned kNameSize = 32;

// The line's name ("gpio11_SCLK", "gpio4" or what a caller set). Call inside
// a board call; the line must be one of the board's.
const char* line_name(int line);

// Back to the default names.
void reset_names();

} // namespace simboard
