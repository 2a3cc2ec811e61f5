// SPDX-License-Identifier: MIT
#include "support/captures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace devtest {

Vcd read(const std::string& path) {
    std::string error;
    std::optional<Vcd> vcd = read_vcd(path, &error);
    EXPECT_TRUE(vcd.has_value()) << path << ": " << error;
    return vcd.value_or(Vcd{});
}

size_t changes_of(const Vcd& vcd, const std::string& signal) {
    return static_cast<size_t>(
        std::count_if(vcd.changes.begin(), vcd.changes.end(),
                      [&](const VcdChange& c) { return c.signal == signal; }));
}

size_t lines_in(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace devtest
