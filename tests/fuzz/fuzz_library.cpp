// libFuzzer target: the input is decoded into a sequence of library calls
// and changes to the settings record, run on the simulated board. After
// every call, what reached the GPIO layer (the board's record), the value
// returned and the settings record are compared with an independent model
// of the documented behaviour written here, not taken from the library.
// Any difference aborts, and libFuzzer keeps the input.
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Call {
    int32_t call;
    int32_t line;
    int64_t value;
    bool any_value; // reads: the value is whatever the board answered
};

class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t u8() { return more() ? *p_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The model's own copy of the settings record.
struct Record {
    uint16_t clock_pin = 0, data_pin = 0;
    uint8_t reserved[4] = {};
    uint32_t mode = 0, reserved_word = 0;
    uint16_t delay_loops = 0;
};

bool same_record(const Record& r) {
    const SoftSpiSettings& s = software_spi;
    return s.clock_pin == r.clock_pin && s.data_pin == r.data_pin &&
           std::memcmp(s.reserved, r.reserved, sizeof r.reserved) == 0 && s.mode == r.mode &&
           s.reserved_word == r.reserved_word && s.delay_loops == r.delay_loops;
}

[[noreturn]] void fail(const char* what, size_t index) {
    std::fprintf(stderr, "model and library differ: %s (at call %zu)\n", what, index);
    std::abort();
}

void expect_calls(size_t from, const std::vector<Call>& expected, const char* what) {
    const size_t n = simboard_event_count();
    if (n - from != expected.size()) {
        std::fprintf(stderr, "%s: %zu layer calls, expected %zu\n", what, n - from,
                     expected.size());
        fail(what, 0);
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        simboard_event e{};
        simboard_event_at(from + i, &e);
        const Call& c = expected[i];
        if (e.call != c.call || e.line != c.line || (!c.any_value && e.value != c.value)) {
            std::fprintf(stderr, "%s: call %zu is %s %d %lld, expected %s %d %lld\n", what, i,
                         simboard_call_name(e.call), e.line, static_cast<long long>(e.value),
                         simboard_call_name(c.call), c.line, static_cast<long long>(c.value));
            fail(what, i);
        }
    }
}

int64_t event_value(size_t index) {
    simboard_event e{};
    simboard_event_at(index, &e);
    return e.value;
}

Call write(int line, int level) { return {SIMBOARD_CALL_WRITE, line, level, false}; }
Call read(int line) { return {SIMBOARD_CALL_READ, line, 0, true}; }
void direction(std::vector<Call>& out, int line, bool input) {
    out.push_back({SIMBOARD_CALL_PIN_MODE, line, input ? 0 : 1, false});
    if (input) {
        out.push_back({SIMBOARD_CALL_PULL, line, 2, false});
    }
}

// The byte write's line operations, from the modes' timing table.
std::vector<Call> spi_write_calls(const Record& r, uint8_t byte) {
    std::vector<Call> out;
    if (r.mode > 3) {
        return out;
    }
    const int clk = r.clock_pin, dat = r.data_pin;
    const bool idle_high = r.mode >= 2;
    out.push_back(write(clk, idle_high ? 1 : 0));
    for (int bit = 7; bit >= 0; --bit) {
        const int b = (byte >> bit) & 1;
        switch (r.mode) {
        case 0: out.insert(out.end(), {write(clk, 0), write(dat, b), write(clk, 1)}); break;
        case 1:
        case 2: out.insert(out.end(), {write(clk, 1), write(dat, b), write(clk, 0)}); break;
        default: out.insert(out.end(), {write(clk, 0), write(dat, b), write(clk, 1)}); break;
        }
    }
    if (r.mode != 0) {
        out.push_back(write(clk, idle_high ? 1 : 0));
    }
    return out;
}

std::vector<Call> spi_read_calls(const Record& r) {
    std::vector<Call> out;
    direction(out, r.data_pin, true);
    for (int bit = 0; bit < 8; ++bit) {
        out.insert(out.end(), {write(r.clock_pin, 0), read(r.data_pin), write(r.clock_pin, 1)});
    }
    direction(out, r.data_pin, false);
    return out;
}

const int kOutputs[] = {11, 10, 8, 7, 17, 18, 13, 22, 6, 23};
const int kInputs[] = {5, 19, 27, 24};
const int kFirst[][2] = {{11, 0}, {10, 0}, {8, 1}, {7, 1},  {17, 1},
                         {18, 1}, {23, 0}, {6, 0}, {22, 1}, {13, 1}};
const int kExit[][2] = {{6, 0}, {23, 0}, {22, 0}, {13, 0}, {7, 1}, {18, 1}, {8, 1}, {17, 1}};

enum Op : uint8_t {
    kWrite,
    kRead,
    kMode,
    kDelayMs,
    kDelayUs,
    kSpiWrite,
    kSpiRead,
    kSetClock,
    kSetData,
    kSetMode,
    kSetLoops,
    kSetReserved,
    kInit,
    kExitOp,
    kDrive,
    kScript,
    kOpCount
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The bring-up line would flood the fuzzer's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    simboard_reset();
    std::memset(&software_spi, 0, sizeof software_spi);
    Record model;
    Input in(data, size);
    for (int step = 0; step < 64 && in.more(); ++step) {
        const size_t mark = simboard_event_count();
        std::vector<Call> expected;
        switch (static_cast<Op>(in.u8() % kOpCount)) {
        case kWrite: {
            const uint16_t line = in.u16();
            const uint8_t level = in.u8();
            DEV_Digital_Write(line, level);
            expected.push_back(write(line, level));
            break;
        }
        case kRead: {
            const uint16_t line = in.u16();
            const uint8_t got = DEV_Digital_Read(line);
            expected.push_back(read(line));
            expect_calls(mark, expected, "DEV_Digital_Read");
            if (got != static_cast<uint8_t>(event_value(mark))) {
                fail("DEV_Digital_Read result", 0);
            }
            break;
        }
        case kMode: {
            const uint16_t line = in.u16();
            const uint16_t code = in.u16();
            DEV_GPIO_Mode(line, code);
            direction(expected, line, code == 0);
            break;
        }
        case kDelayMs:
            DEV_Delay_ms(0); // the only length that does not slow the fuzzer
            expected.push_back({SIMBOARD_CALL_DELAY, -1, 0, false});
            break;
        case kDelayUs: DEV_Delay_us(in.u8()); break;
        case kSpiWrite: {
            const uint8_t byte = in.u8();
            DEV_SPI_WriteByte(byte);
            expected = spi_write_calls(model, byte);
            break;
        }
        case kSpiRead: {
            const uint8_t got = DEV_SPI_ReadByte(in.u8());
            expected = spi_read_calls(model);
            expect_calls(mark, expected, "DEV_SPI_ReadByte");
            uint8_t want = 0;
            for (int bit = 0; bit < 8; ++bit) {
                // Bit reads sit at 3 + 3 * bit: after the two direction calls
                // and each bit's falling clock.
                const auto raw = static_cast<uint8_t>(event_value(mark + 3 + 3 * bit));
                want = static_cast<uint8_t>((want << 1) | (raw == 1 ? 1 : 0));
            }
            if (got != want) {
                fail("DEV_SPI_ReadByte result", 0);
            }
            break;
        }
        case kSetClock: software_spi.clock_pin = model.clock_pin = in.u16(); break;
        case kSetData: software_spi.data_pin = model.data_pin = in.u16(); break;
        case kSetMode: software_spi.mode = model.mode = in.u32(); break;
        case kSetLoops:
            // Small factors keep the fuzzer fast; the extremes have a test of their own.
            software_spi.delay_loops = model.delay_loops = in.u8() % 4;
            break;
        case kSetReserved:
            software_spi.reserved[0] = model.reserved[0] = in.u8();
            software_spi.reserved_word = model.reserved_word = in.u32();
            break;
        case kInit: {
            const int result = static_cast<int8_t>(in.u8());
            simboard_set_setup_result(result);
            const int status = DEV_ModuleInit();
            expected.push_back({SIMBOARD_CALL_SETUP, -1, result, false});
            if (result >= 0) {
                model.clock_pin = 11;
                model.data_pin = 10;
                model.mode = 0;
                model.reserved_word = 0;
                model.delay_loops = 10;
                for (int line : kOutputs) {
                    direction(expected, line, false);
                }
                for (int line : kInputs) {
                    direction(expected, line, true);
                }
                for (const auto& l : kFirst) {
                    expected.push_back(write(l[0], l[1]));
                }
            }
            if (status != (result < 0 ? 1 : 0)) {
                fail("DEV_ModuleInit status", 0);
            }
            // A large factor from bring-up would slow every later wait.
            software_spi.delay_loops = model.delay_loops = 1;
            break;
        }
        case kExitOp:
            DEV_ModuleExit();
            for (const auto& l : kExit) {
                expected.push_back(write(l[0], l[1]));
            }
            break;
        case kDrive: {
            const int line = in.u8() % 70;
            const int level = in.u8() % 3;
            const int status = simboard_drive(line, level);
            const int want = line >= SIMBOARD_LINES ? SIMBOARD_EBADLINE
                             : level > 1            ? SIMBOARD_EBADVALUE
                                                    : SIMBOARD_OK;
            if (status != want) {
                fail("simboard_drive status", 0);
            }
            break;
        }
        case kScript: {
            const int line = in.u8() % SIMBOARD_LINES;
            const int value = static_cast<int16_t>(in.u16());
            simboard_script_reads(line, &value, 1);
            break;
        }
        case kOpCount: break;
        }
        expect_calls(mark, expected, "layer calls");
        if (!same_record(model)) {
            fail("settings record", 0);
        }
    }
    return 0;
}
