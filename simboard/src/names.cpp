// Names of the lines in waveforms: the Broadcom number, plus the header's
// SPI0 role for the four lines the module's software SPI and selects sit on.
#include "board.hpp"

#include <cstdio>
#include <cstring>

using simboard::board;
using simboard::is_line;

namespace simboard {

void default_names(Board& b) {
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
            std::snprintf(b.names[line], kNameSize, "gpio%d_%s", line, role);
        } else {
            std::snprintf(b.names[line], kNameSize, "gpio%d", line);
        }
    }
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
    if (length == 0 || length >= simboard::kNameSize) {
        return SIMBOARD_EBADVALUE;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return SIMBOARD_EBADVALUE;
        }
    }
    std::memcpy(board().names[line], name, length + 1);
    return SIMBOARD_OK;
}

SIMBOARD_API const char* simboard_line_name(int line) {
    return is_line(line) ? board().names[line] : nullptr;
}

} // extern "C"
