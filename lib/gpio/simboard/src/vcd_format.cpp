// SPDX-License-Identifier: MIT
#include "vcd_format.hpp"

#include "names.hpp" // its longest name only

#include <cstring>

namespace simboard {

namespace {

// VCD identifiers: one character per line, none of which can start a token
// of another kind on its own: no digit, no level (0 1 x z), no vector or
// real value (b r), no time (#) or keyword ($). So a '#' in the changes
// always starts a change (or the end time): a file cut short is cut at one.
constexpr char kIds[] = "acdefghijklmnopqstuvwyACDEFGHIJKLMNOPQSTUVWY!%&()*+,-./:;<=>?@[]";
static_assert(sizeof kIds - 1 == SIMBOARD_LINES);

// Appends to a buffer that is known to be large enough.
class Text {
  public:
    explicit Text(char* out) : out_(out) {}
    Text& put(const char* s) {
        const size_t n = std::strlen(s);
        std::memcpy(out_ + used_, s, n);
        used_ += n;
        return *this;
    }
    Text& put(char c) {
        out_[used_++] = c;
        return *this;
    }
    Text& number(uint64_t n) {
        char digits[24];
        size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        std::memcpy(out_ + used_, digits + at, sizeof digits - at);
        used_ += sizeof digits - at;
        return *this;
    }
    [[nodiscard]] size_t size() const { return used_; }

  private:
    char* out_;
    size_t used_ = 0;
};

// The longest header: every line declared under the longest name.
constexpr size_t kFixedBytes = 200;
constexpr size_t kPerLineBytes = sizeof "$var wire 1 x  $end\n" + kNameSize + sizeof "0x\n";
static_assert(kFixedBytes + SIMBOARD_LINES * kPerLineBytes <= kVcdHeaderBytes);

} // namespace

void vcd_header(char (&out)[kVcdHeaderBytes], const bool (&declared)[SIMBOARD_LINES],
                const int (&initial)[SIMBOARD_LINES], const char* (*name_of)(int line)) {
    Text text(out);
    text.put("$version simboard: simulated Raspberry Pi GPIO header $end\n"
             "$timescale 1 ns $end\n"
             "$scope module gpio $end\n");
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (declared[line]) {
            text.put("$var wire 1 ").put(kIds[line]).put(' ').put(name_of(line)).put(" $end\n");
        }
    }
    text.put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (declared[line]) {
            text.put(initial[line] != 0 ? '1' : '0').put(kIds[line]).put('\n');
        }
    }
    text.put("$end\n");
    std::memset(out + text.size(), ' ', kVcdHeaderBytes - 1 - text.size());
    out[kVcdHeaderBytes - 1] = '\n';
}

size_t vcd_change(char (&out)[kVcdChangeBytes], uint64_t offset_ns, int line, int level) {
    Text text(out);
    text.put('#').number(offset_ns).put('\n').put(level != 0 ? '1' : '0').put(kIds[line]).put('\n');
    return text.size();
}

size_t vcd_end(char (&out)[kVcdChangeBytes], uint64_t offset_ns) {
    Text text(out);
    text.put('#').number(offset_ns).put('\n');
    return text.size();
}

} // namespace simboard
