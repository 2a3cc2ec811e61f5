// SPDX-License-Identifier: MIT
// What the tests of programs with a capture read back: the capture, the
// changes of one of its lines, and what a program said.
#pragma once

#include "support/scratch.hpp"
#include "support/vcd_reader.hpp"

#include <cstddef>
#include <string>

namespace devtest {

// The capture at `path`, whole; an empty one, and a failed expectation,
// when it does not read.
Vcd read(const std::string& path);

size_t changes_of(const Vcd& vcd, const std::string& signal);

// A text's count of lines (contents() of a file is scratch.hpp's).
size_t lines_in(const std::string& text);

} // namespace devtest
