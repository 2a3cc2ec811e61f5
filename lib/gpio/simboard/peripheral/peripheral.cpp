// SPDX-License-Identifier: MIT
// A module on the two-wire link, wired to the board as any peer would be:
// through a hook the board calls after every change of a line's state
// (peer.hpp is all it knows of the board). It reacts to the host's clock
// edges and to the data line changing direction, as a real device on the
// wires would. Its state is its own.
#include "peer.hpp"

#include <algorithm>

using simboard::BoardCall;
using simboard::is_line;
using simboard::line_state;
using simboard::LineNews;

namespace {

constexpr size_t kMaxTx = 4096;
constexpr size_t kMaxRx = 65536;

struct Peripheral {
    bool attached;
    int clock;
    int data;
    int select;
    int mode;
    uint8_t tx[kMaxTx];
    size_t tx_count;
    size_t tx_bit; // next bit to put on the data line, counted from tx[0]'s MSB
    uint8_t rx[kMaxRx];
    size_t rx_count; // bytes received; past kMaxRx only counted
    unsigned shift;
    int bits;
    int last_clock;
    int last_select;
    bool data_was_input;
    bool reacting;
};

Peripheral g_peripheral;

bool samples_on_rising(int mode) { return mode == 0 || mode == 3; }

int tx_bit_value(const Peripheral& p) {
    const uint8_t byte = p.tx[p.tx_bit / 8];
    return (byte >> (7 - p.tx_bit % 8)) & 1;
}

void release_data(const Peripheral& p) { simboard::release_line(p.data); }

// Put the current bit on the data line, or let go of it once every byte
// has been sent.
void drive_current_bit(const Peripheral& p) {
    if (p.tx_bit >= p.tx_count * 8) {
        release_data(p);
        return;
    }
    simboard::drive_line(p.data, tx_bit_value(p));
}

void take_bit(Peripheral& p, int level) {
    p.shift = (p.shift << 1) | static_cast<unsigned>(level & 1);
    if (++p.bits == 8) {
        if (p.rx_count < kMaxRx) {
            p.rx[p.rx_count] = static_cast<uint8_t>(p.shift);
        }
        ++p.rx_count;
        p.shift = 0;
        p.bits = 0;
    }
}

// A falling select frames a new byte in both directions.
void start_frame(Peripheral& p) {
    p.shift = 0;
    p.bits = 0;
    p.tx_bit = (p.tx_bit + 7) / 8 * 8;
}

void react_once(Peripheral& p) {
    const simboard_line data = line_state(p.data);
    const int clock = line_state(p.clock).level;
    const int select = p.select >= 0 ? line_state(p.select).level : 0;
    const bool data_input = data.direction == SIMBOARD_DIR_INPUT;

    const bool select_fell = p.select >= 0 && p.last_select == 1 && select == 0;
    const bool rising = p.last_clock == 0 && clock == 1;
    const bool falling = p.last_clock == 1 && clock == 0;
    const bool turned_input = data_input && !p.data_was_input;
    const bool turned_output = !data_input && p.data_was_input;
    p.last_clock = clock;
    p.last_select = select;
    p.data_was_input = data_input;

    if (select_fell) {
        start_frame(p);
    }
    const bool selected = select == 0;
    if (turned_output || (data_input && !selected)) {
        if (data.driven != 0) {
            release_data(p);
        }
        return;
    }
    if (!selected) {
        return;
    }
    if (data_input) {
        if (rising) {
            ++p.tx_bit;
        }
        if (turned_input || rising || select_fell) {
            drive_current_bit(p);
        }
        return;
    }
    if ((rising && samples_on_rising(p.mode)) || (falling && !samples_on_rising(p.mode))) {
        take_bit(p, data.level);
    }
}

void let_go(Peripheral& p) {
    p.attached = false;
    if (line_state(p.data).driven != 0) {
        release_data(p);
    }
}

// The board's hook: every change of any line's state, and its reset.
void react(void* context, const LineNews& news) {
    auto& p = *static_cast<Peripheral*>(context);
    if (news.line == simboard::kBoardReset) {
        let_go(p);
        return;
    }
    if (!p.attached || p.reacting) {
        return;
    }
    p.reacting = true;
    react_once(p);
    p.reacting = false;
}

void detach(Peripheral& p) {
    if (p.attached) {
        simboard::remove_hook(react, &p);
        let_go(p);
    }
}

} // namespace

extern "C" {

SIMBOARD_API int simboard_attach_peripheral(const simboard_peripheral* config) {
    if (config == nullptr || (config->tx == nullptr && config->tx_count != 0)) {
        return SIMBOARD_ENULL;
    }
    if (!is_line(config->clock) || !is_line(config->data) ||
        (config->select != -1 && !is_line(config->select))) {
        return SIMBOARD_EBADLINE;
    }
    if (config->mode < 0 || config->mode > 3 || config->clock == config->data ||
        config->select == config->clock || config->select == config->data) {
        return SIMBOARD_EBADVALUE;
    }
    if (config->tx_count > kMaxTx) {
        return SIMBOARD_ETOOMANY;
    }
    BoardCall call;
    Peripheral& p = g_peripheral;
    detach(p);
    p.clock = config->clock;
    p.data = config->data;
    p.select = config->select;
    p.mode = config->mode;
    std::copy_n(config->tx, config->tx_count, p.tx);
    p.tx_count = config->tx_count;
    p.tx_bit = 0;
    p.rx_count = 0;
    p.shift = 0;
    p.bits = 0;
    p.reacting = false;
    p.last_clock = line_state(p.clock).level;
    p.last_select = p.select >= 0 ? line_state(p.select).level : 0;
    p.data_was_input = false; // so a data line that is an input already gets its first bit
    if (!simboard::add_hook(react, &p)) {
        return SIMBOARD_ETOOMANY;
    }
    p.attached = true;
    react(&p, LineNews{p.data, false});
    return SIMBOARD_OK;
}

SIMBOARD_API void simboard_detach_peripheral(void) {
    BoardCall call;
    detach(g_peripheral);
}

SIMBOARD_API int simboard_peripheral_set_mode(int mode) {
    if (mode < 0 || mode > 3) {
        return SIMBOARD_EBADVALUE;
    }
    BoardCall call;
    g_peripheral.mode = mode;
    return SIMBOARD_OK;
}

SIMBOARD_API size_t simboard_peripheral_received(uint8_t* out, size_t cap) {
    BoardCall call;
    const Peripheral& p = g_peripheral;
    if (out != nullptr) {
        std::copy_n(p.rx, std::min({cap, p.rx_count, kMaxRx}), out);
    }
    return p.rx_count;
}

} // extern "C"
