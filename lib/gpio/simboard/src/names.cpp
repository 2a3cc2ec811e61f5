// SPDX-License-Identifier: MIT
// Names of the lines in waveforms: the Broadcom number, plus the header's
// SPI0 role for the four lines the module's software SPI and selects sit on.
#include "names.hpp"

#include "board.hpp"

#include <cstdio>
#include <cstring>

using simboard::BoardCall;
using simboard::is_line;

namespace simboard {

namespace {

char g_names[SIMBOARD_LINES][kNameSize];
// False until the defaults are first filled in; until then each entry of g_names is an empty
// string.
bool g_named;

void ensure_names() {
    if (!g_named) {
        reset_names();
    }
}

} // namespace

void reset_names() {
    // Also overwrites names set by callers. Setting the flag here keeps a later ensure_names from
    // doing the work again.
    g_named = true;
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        const char* role = nullptr;
        switch (line) {
        case 7: role = "CE1"; break;
        case 8: role = "CE0"; break;
        case 10: role = "MOSI"; break;
        case 11: role = "SCLK"; break;
        default: break;
        }
        if (role != nullptr) {
            std::snprintf(g_names[line], kNameSize, "gpio%d_%s", line, role);
        } else {
            std::snprintf(g_names[line], kNameSize, "gpio%d", line);
        }
    }
}

const char* line_name(int line) {
    ensure_names();
    return g_names[line];
}

} // namespace simboard

extern "C" {

SIMBOARD_API int simboard_set_line_name(int line, const char* name) {
    if (!is_line(line)) {
        return SIMBOARD_EBADLINE;
    }
    if (name == nullptr) {
        return SIMBOARD_ENULL;
    }
    const size_t length = std::strlen(name);
    // With kNameSize at 32, a name has 1 to 31 characters, leaving a byte for the terminator.
    if (length == 0 || length >= simboard::kNameSize) {
        return SIMBOARD_EBADVALUE;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        // Spelled-out ranges do not depend on the program's locale, as isalnum would.
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return SIMBOARD_EBADVALUE;
        }
    }
    BoardCall call;
    // Defaults go in first: otherwise the first later lookup would run reset_names and wipe the
    // name stored here.
    simboard::ensure_names();
    // The extra byte copies the terminator, which ends the new name even where a longer old one
    // stood.
    std::memcpy(simboard::g_names[line], name, length + 1);
    return SIMBOARD_OK;
}

SIMBOARD_API const char* simboard_line_name(int line) {
    if (!is_line(line)) {
        return nullptr;
    }
    // The returned pointer leads into g_names and outlives this call, but a later rename or reset
    // changes the text behind it.
    BoardCall call;
    return simboard::line_name(line);
}

} // extern "C"
