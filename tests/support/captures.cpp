// SPDX-License-Identifier: MIT
#include "support/captures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace devtest {

// Turns a capture file and a program's printed text into values a test can check, with no state
// shared between calls. An unreadable capture fails the test yet lets it go on, while figures that
// do not parse are left to the caller as nullopt.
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

std::optional<Figures> report_of(const std::string& out, std::initializer_list<const char*> names) {
    if (names.size() == 0) {
        return std::nullopt;
    }
    const std::string first = std::string(*names.begin()) + " ";
    // Matches only at the start of the text or just after a newline, so the name in mid-line is
    // passed over.
    size_t start = out.rfind(first, 0) == 0 ? 0 : out.find("\n" + first);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    start += out[start] == '\n' ? 1 : 0;
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? end : end - start);
    Figures figures;
    size_t at = 0;
    for (const char* name : names) {
        // For "sent 12, lost 3", "sent " matches at 0, the figure ends at 7, and ", lost " must
        // match there.
        const std::string part = std::string(at == 0 ? "" : ", ") + name + " ";
        if (line.compare(at, part.size(), part) != 0) {
            return std::nullopt;
        }
        at += part.size();
        char* after = nullptr;
        const char* digits = line.c_str() + at;
        const long long figure = std::strtoll(digits, &after, 10);
        if (after == digits) {
            return std::nullopt;
        }
        figures[name] = figure;
        at = static_cast<size_t>(after - line.c_str());
    }
    // Words may follow the figures ("..., the other thread's call returned").
    const bool whole = at == line.size() || line.compare(at, 2, ", ") == 0;
    // A figure such as "12.5" is refused, since parsing stops at the point.
    return whole ? std::optional<Figures>(figures) : std::nullopt;
}

// Counts newlines, so an unterminated last line is left out.
size_t lines_in(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace devtest
