// SPDX-License-Identifier: MIT
// What the tests of programs with a capture read back: the capture, the
// changes of one of its lines, and what a program said.
#pragma once

#include "support/scratch.hpp"
#include "support/vcd_reader.hpp"

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace devtest {

// The capture at `path`, whole; an empty one, and a failed expectation,
// when it does not read.
Vcd read(const std::string& path);

size_t changes_of(const Vcd& vcd, const std::string& signal);

// The figures of the line a program reports them on, "name N, name N, ...",
// the line that begins with the first of `names`: each name's figure, when
// the line holds these names in this order, each with a whole number (and
// perhaps words after them).
using Figures = std::map<std::string, long long>;
std::optional<Figures> report_of(const std::string& out, std::initializer_list<const char*> names);

// A text's count of lines (contents() of a file is scratch.hpp's).
size_t lines_in(const std::string& text);

} // namespace devtest
