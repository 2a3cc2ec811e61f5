// SPDX-License-Identifier: MIT
// The library's main job, run on the simulated board: what a program that
// drives the module does, with a readable account of what happened on the
// GPIO lines after each step.
#include "pin_map.h"

#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Any value other than up or down is shown as "off".
const char* pull_name(int pull) {
    switch (pull) {
    case SIMBOARD_PULL_UP: return "up";
    case SIMBOARD_PULL_DOWN: return "down";
    default: return "off";
    }
}

// Prints one row per mapped pin. The pin map and the role names are read with the same index, so
// the two tables must keep the same order.
void print_lines(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("  %-5s %-27s %-9s %-5s %s\n", "GPIO", "role", "direction", "pull", "level");
    for (size_t i = 0; i < DEV_PIN_COUNT; ++i) {
        const int line = dev_pin_map[i].gpio;
        // Zeroed for each line, so nothing carries over from the row before.
        simboard_line s{};
        simboard_line_state(line, &s);
        std::printf("  %-5d %-27s %-9s %-5s %s%s\n", line, dev_pin_roles[i],
                    s.direction == SIMBOARD_DIR_OUTPUT ? "output" : "input", pull_name(s.pull),
                    s.level ? "high" : "low", s.driven ? " (driven from outside)" : "");
    }
}

// Two upper-case digits a byte, with a space before each but the first: 0xA5, 0x01 becomes "A5
// 01". No bytes give an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Room for the space, two digits and the terminator.
    char two[4];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%s%02X", out.empty() ? "" : " ", b);
        out += two;
    }
    return out;
}

// Chip enable 0 frames the transfers, driven by the caller as a user of the
// library does: the transfers themselves touch only the clock and data lines.
constexpr int kSelect = 8;

// Draws the changes from from_change up to, but not including, to_change. The renderer takes a
// start and a count, hence the subtraction: 12 and 30 draw 18 changes. Lines and labels pair up by
// position, and the 3 passed along is their number.
void show_changes(size_t from_change, size_t to_change) {
    const int lines[] = {kSelect, 11, 10};
    const char* const labels[] = {"CE0", "CLK", "DAT"};
    char diagram[2048];
    simboard_render_diagram(lines, labels, 3, from_change, to_change - from_change, diagram,
                            sizeof diagram);
    std::printf("%s", diagram);
}

// Sends the same three bytes in each SPI mode to a simulated peripheral and prints what it
// received, then reads one byte back from it. It needs the module brought up, and sets the select
// line itself around each transfer.
void spi_tour() {
    std::printf("\nSoftware SPI, a peripheral on clock 11, data 10 and select CE0 (GPIO 8):\n");
    const uint8_t reply[] = {0x3C};
    const simboard_peripheral peripheral{11, 10, kSelect, 0, reply, sizeof reply};
    simboard_attach_peripheral(&peripheral);

    const std::vector<uint8_t> bytes = {0xA5, 0x01, 0x80};
    // The peripheral's record of received bytes runs on from mode to mode, so this marks where the
    // current mode's bytes begin. If all arrive, it is 3 after mode 0 and 6 after mode 1.
    size_t received_before = 0;
    for (unsigned mode = 0; mode < 4; ++mode) {
        // Both ends have to be told the mode, or the peripheral would sample the data on the wrong
        // clock edge.
        software_spi.mode = mode;
        simboard_peripheral_set_mode(static_cast<int>(mode));
        // Idle the clock at the mode's level before selecting the device.
        DEV_Digital_Write(software_spi.clock_pin, mode >= 2 ? 1 : 0);
        // Taken after the clock has been set to its idle level, so the diagram opens with the
        // select line and not with that adjustment.
        const size_t first_change = simboard_change_count();
        DEV_Digital_Write(kSelect, 0);
        // Zero stands for "not marked yet". Only the first byte sets it, which keeps the diagram
        // to one byte of the three.
        size_t first_byte_end = 0;
        for (uint8_t b : bytes) {
            DEV_SPI_WriteByte(b);
            if (first_byte_end == 0) {
                first_byte_end = simboard_change_count();
            }
        }
        DEV_Digital_Write(kSelect, 1);

        // Asks for the number of bytes with a null buffer first, then fills a vector of exactly
        // that size.
        std::vector<uint8_t> all(simboard_peripheral_received(nullptr, 0));
        simboard_peripheral_received(all.data(), all.size());
        const std::vector<uint8_t> got(all.begin() + static_cast<long>(received_before), all.end());
        received_before = all.size();
        std::printf("\nmode %u: sent %s, the peripheral received %s\n", mode, hex(bytes).c_str(),
                    hex(got).c_str());
        std::printf("select, then the first byte (one column per line change):\n");
        show_changes(first_change, first_byte_end);
    }

    // The last pass ran in mode 3, whose clock idles high, so the clock is brought low again while
    // the device is still deselected.
    software_spi.mode = 0;
    DEV_Digital_Write(software_spi.clock_pin, 0);
    DEV_Digital_Write(kSelect, 0);
    const uint8_t read = DEV_SPI_ReadByte(0);
    DEV_Digital_Write(kSelect, 1);
    std::printf("\nDEV_SPI_ReadByte: the peripheral sent %s, the library read %s\n",
                hex({reply[0]}).c_str(), hex({read}).c_str());
    // Detached before reply and peripheral, both local to this function, go out of scope.
    simboard_detach_peripheral();
}

// A path as a shell takes it back, for a command to copy and paste: in
// single quotes, each single quote in it written '\''.
std::string shell_quoted(const char* path) {
    std::string quoted = "'";
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += *c;
        }
    }
    return quoted + "'";
}

} // namespace

int main(int argc, char** argv) {
    const char* vcd_path = argc > 1 ? argv[1] : "module_demo.vcd";
    std::printf("Board access demo on the simulated board: no real GPIO line is touched.\n\n");

    // Bring-up prints its own one line (ending in a carriage return).
    const int status = DEV_ModuleInit();
    std::printf("DEV_ModuleInit() returned %d\n", status);
    if (status != 0) {
        // The board's set-up fails only when asked to: by this variable,
        // perhaps left exported from trying the failure path.
        if (const char* asked = std::getenv("SIMBOARD_SETUP_RESULT"); asked != nullptr) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "module_demo: the simulated board's set-up failed as "
                         "SIMBOARD_SETUP_RESULT=%s asks; unset it to run the demo\n",
                         asked);
        }
        return 1;
    }
    std::printf("software_spi: clock %u, data %u, mode %u, delay_loops %u\n",
                software_spi.clock_pin, software_spi.data_pin, software_spi.mode,
                software_spi.delay_loops);
    print_lines("After DEV_ModuleInit:");

    // A caller drives and reads single lines. Here something outside pulls
    // input 24 low, as a button to ground would.
    simboard_drive(24, 0);
    DEV_Digital_Write(17, 0);
    std::printf("\nDEV_Digital_Write(17, 0); DEV_Digital_Read(17) = %u\n", DEV_Digital_Read(17));
    std::printf("input 24 pulled low from outside: DEV_Digital_Read(24) = %u\n",
                DEV_Digital_Read(24));
    std::printf("input 19 left alone (pull-up):    DEV_Digital_Read(19) = %u\n",
                DEV_Digital_Read(19));
    simboard_release(24);
    DEV_Delay_ms(1);

    spi_tour();

    DEV_ModuleExit();
    print_lines("After DEV_ModuleExit:");

    std::printf("\n%zu GPIO-layer calls and %zu line changes in all.\n", simboard_event_count(),
                simboard_change_count());
    const auto start = std::chrono::steady_clock::now();
    if (simboard_write_vcd(vcd_path) != SIMBOARD_OK) {
        return 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    char full[PATH_MAX];
    if (realpath(vcd_path, full) != nullptr) {
        vcd_path = full;
    }
    const std::string quoted = shell_quoted(vcd_path);
    std::printf("Waveforms of the whole run: %s (written in %.2f ms)\n"
                "  open with: gtkwave %s\n"
                "         or: pulseview -I vcd -i %s (Debian package pulseview)\n",
                vcd_path, took.count(), quoted.c_str(), quoted.c_str());
    return 0;
}
