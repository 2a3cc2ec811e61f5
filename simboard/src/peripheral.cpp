// A module on the two-wire link: it reacts to the host's clock edges and to
// the data line changing direction, as a real device on the wires would.
#include "board.hpp"

#include <algorithm>

using simboard::Board;
using simboard::board;
using simboard::is_line;

namespace simboard {

namespace {

bool samples_on_rising(int mode) { return mode == 0 || mode == 3; }

// Bits go out most significant first: tx_bit 10 is in byte 1, shifted right by 5. The caller must
// first check that tx_bit is below eight times the byte count.
int tx_bit_value(const Peripheral& p) {
    const uint8_t byte = p.tx[p.tx_bit / 8];
    return (byte >> (7 - p.tx_bit % 8)) & 1;
}

void release_data(Board& b) {
    b.lines[b.peripheral.data].driven = false;
    settle(b, b.peripheral.data);
}

// Put the current bit on the data line, or let go of it once every byte
// has been sent.
void drive_current_bit(Board& b) {
    Peripheral& p = b.peripheral;
    if (p.tx_bit >= p.tx.size() * 8) {
        release_data(b);
        return;
    }
    b.lines[p.data].driven = true;
    b.lines[p.data].drive = tx_bit_value(p);
    settle(b, p.data);
}

// Shifts in the most significant bit first, so 1, 0, 1 leaves shift at 5. The eighth bit moves the
// byte to rx; a byte cut short does not get there.
void take_bit(Peripheral& p, int level) {
    p.shift = (p.shift << 1) | static_cast<unsigned>(level & 1);
    if (++p.bits == 8) {
        p.rx.push_back(static_cast<uint8_t>(p.shift));
        p.shift = 0;
        p.bits = 0;
    }
}

// A falling select frames a new byte in both directions.
void start_frame(Peripheral& p) {
    p.shift = 0;
    p.bits = 0;
    // Rounds up to a whole byte: tx_bit 3 or 8 gives 8, and 9 gives 16. The rest of a half-sent
    // byte is skipped, not sent again.
    p.tx_bit = (p.tx_bit + 7) / 8 * 8;
}

void react_once(Board& b) {
    Peripheral& p = b.peripheral;
    const int clock = b.lines[p.clock].level;
    const int select = p.select >= 0 ? b.lines[p.select].level : 0;
    const bool data_input = b.lines[p.data].direction == SIMBOARD_DIR_INPUT;

    const bool select_fell = p.select >= 0 && p.last_select == 1 && select == 0;
    const bool rising = p.last_clock == 0 && clock == 1;
    const bool falling = p.last_clock == 1 && clock == 0;
    const bool turned_input = data_input && !p.data_was_input;
    const bool turned_output = !data_input && p.data_was_input;
    // Stored before the returns below, so an edge that arrives while deselected is not taken for a
    // new one on a later call.
    p.last_clock = clock;
    p.last_select = select;
    p.data_was_input = data_input;

    if (select_fell) {
        start_frame(p);
    }
    const bool selected = select == 0;
    // The host driving the line, or reading it while deselected, makes the module let go. A clock
    // edge seen together with the turn to output is not sampled.
    if (turned_output || (data_input && !selected)) {
        if (b.lines[p.data].driven) {
            release_data(b);
        }
        return;
    }
    if (!selected) {
        return;
    }
    if (data_input) {
        // A turn to input or a falling select shows the current bit without a clock edge, so bit 0
        // is out before the first rising edge, which brings bit 1.
        if (rising) {
            ++p.tx_bit;
        }
        if (turned_input || rising || select_fell) {
            drive_current_bit(b);
        }
        return;
    }
    if ((rising && samples_on_rising(p.mode)) || (falling && !samples_on_rising(p.mode))) {
        take_bit(p, b.lines[p.data].level);
    }
}

} // namespace

void peripheral_react(Board& b) {
    Peripheral& p = b.peripheral;
    // Should settling the data line lead back here, the inner call returns at once instead of
    // handling the same change twice.
    if (!p.attached || p.reacting) {
        return;
    }
    p.reacting = true;
    react_once(b);
    p.reacting = false;
}

// Only clears the drive flag; the caller must settle the line if its level matters. Bytes received
// so far are lost.
void peripheral_clear(Board& b) {
    Peripheral& p = b.peripheral;
    if (p.attached && is_line(p.data)) {
        b.lines[p.data].driven = false;
    }
    p = Peripheral{};
}

} // namespace simboard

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
    if (config->tx_count > simboard::kMaxTx) {
        return SIMBOARD_ETOOMANY;
    }
    Board& b = board();
    // Comes after the checks, so a refused config leaves the module already attached as it was.
    simboard_detach_peripheral();
    simboard::Peripheral& p = b.peripheral;
    p.clock = config->clock;
    p.data = config->data;
    p.select = config->select;
    p.mode = config->mode;
    p.tx.assign(config->tx, config->tx + config->tx_count);
    // Seeded from the present levels: a clock that is already high does not count as a rising
    // edge.
    p.last_clock = b.lines[p.clock].level;
    p.last_select = p.select >= 0 ? b.lines[p.select].level : 0;
    p.data_was_input = false; // so a data line that is an input already gets its first bit
    p.attached = true;
    simboard::peripheral_react(b);
    return SIMBOARD_OK;
}

SIMBOARD_API void simboard_detach_peripheral(void) {
    Board& b = board();
    // Read first, because peripheral_clear wipes both; the line is settled afterwards, without the
    // module's drive.
    const bool was_driving = b.peripheral.attached && b.lines[b.peripheral.data].driven;
    const int data = b.peripheral.data;
    simboard::peripheral_clear(b);
    if (was_driving) {
        simboard::settle(b, data);
    }
}

SIMBOARD_API int simboard_peripheral_set_mode(int mode) {
    if (mode < 0 || mode > 3) {
        return SIMBOARD_EBADVALUE;
    }
    board().peripheral.mode = mode;
    return SIMBOARD_OK;
}

// Returns the total received, not the number copied: with 10 bytes in and a cap of 4, it copies
// the first 4 and returns 10. A null out just asks for the size, and nothing is consumed.
SIMBOARD_API size_t simboard_peripheral_received(uint8_t* out, size_t cap) {
    const auto& rx = board().peripheral.rx;
    if (out != nullptr) {
        std::copy_n(rx.begin(), std::min(cap, rx.size()), out);
    }
    return rx.size();
}

} // extern "C"
