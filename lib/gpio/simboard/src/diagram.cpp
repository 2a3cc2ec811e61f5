// SPDX-License-Identifier: MIT
// A timing diagram for the terminal: one row per line, one column per level
// change among those lines, low as ▁ and high as ▔. Columns are steps, not
// time, so a fast edge and a long wait take the same room.
#include "board.hpp"
#include "names.hpp"

#include <algorithm>
#include <cstring>

using simboard::board;
using simboard::BoardCall;

namespace {

constexpr const char kLow[] = "\u2581";
constexpr const char kHigh[] = "\u2594";

const char* label_for(int line, const char* const* labels, size_t i) {
    if (labels != nullptr && labels[i] != nullptr) {
        return labels[i];
    }
    return simboard::is_line(line) ? simboard::line_name(line) : "?";
}

// The diagram as snprintf writes: as much as fits, and the whole length
// counted. It is made inside a board call, where nothing may
// allocate (running out of memory there would end the program).
struct Text {
    char* buf;
    size_t cap;
    size_t size = 0;

    void add(const char* text, size_t n) {
        if (size < cap) {
            std::memcpy(buf + size, text, std::min(n, cap - size));
        }
        size += n;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void spaces(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            add(" ", 1);
        }
    }
};

} // namespace

extern "C" {

SIMBOARD_API size_t simboard_render_diagram(const int* lines, const char* const* labels,
                                            size_t line_count, size_t first_change, size_t columns,
                                            char* buf, size_t cap) {
    BoardCall call;
    const auto& changes = board().changes.record();
    Text text{buf, buf != nullptr ? cap : 0};
    if (lines == nullptr || line_count == 0) {
        line_count = 0;
    }
    size_t width = 0;
    for (size_t i = 0; i < line_count; ++i) {
        width = std::max(width, std::strlen(label_for(lines[i], labels, i)));
    }
    for (size_t i = 0; i < line_count; ++i) {
        const int line = lines[i];
        const char* label = label_for(line, labels, i);
        text.add(label);
        text.spaces(width - std::strlen(label) + 1);
        // A column for the level before the window, then one per change of
        // any of the lines drawn.
        int level = 0;
        const size_t start = std::min(first_change, changes.size());
        for (size_t c = 0; c < start; ++c) {
            if (changes[c].line == line) {
                level = changes[c].level;
            }
        }
        text.add(level ? kHigh : kLow);
        size_t drawn = 0;
        for (size_t c = start; c < changes.size() && drawn < columns; ++c) {
            const simboard_change& change = changes[c];
            if (std::find(lines, lines + line_count, change.line) == lines + line_count) {
                continue;
            }
            if (change.line == line) {
                level = change.level;
            }
            text.add(level ? kHigh : kLow);
            ++drawn;
        }
        text.add("\n", 1);
    }
    if (text.cap > 0) {
        buf[std::min(text.size, text.cap - 1)] = '\0';
    }
    return text.size;
}

} // extern "C"
