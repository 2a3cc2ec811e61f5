// SPDX-License-Identifier: MIT
// A byte write in each mode, and a byte read, beside their model: the
// counted passes of the reference busy-wait plus the counted line
// operations made as direct primitive calls, timed back to back in the
// same run. The goal: within 5 % of the model.
#include "bench_support.hpp"

#include <DEV_Config.h>
#include <simboard/simboard.h>

namespace {

constexpr int kBytes = 16;

struct Shape {
    unsigned units; // delay units per byte
    int writes;     // level writes per byte
    int reads;      // line reads per byte
    int directions; // DEV_GPIO_Mode calls per byte
};

// What one byte costs, counted from its timing table.
constexpr Shape kWrite0{245, 25, 0, 0};
constexpr Shape kWrite123{85, 26, 0, 0};
constexpr Shape kRead{245, 16, 8, 2};

template <typename Transfer>
void compare(benchmark::State& state, const Shape& shape, Transfer transfer) {
    const auto loops = static_cast<uint16_t>(state.range(0));
    // The module's lines as bring-up leaves them, without its line of output.
    simboard_reset();
    simboard_set_recording(0);
    software_spi.clock_pin = 11;
    software_spi.data_pin = 10;
    software_spi.delay_loops = loops;
    DEV_GPIO_Mode(11, 1);
    DEV_GPIO_Mode(10, 1);
    const unsigned passes = shape.units * loops;
    devbench::Pair pair;
    for (auto _ : state) {
        pair.time_subject([&] {
            for (int i = 0; i < kBytes; ++i) {
                transfer(static_cast<uint8_t>(i * 37));
            }
        });
        pair.time_reference([&] {
            for (int i = 0; i < kBytes; ++i) {
                if (passes != 0) {
                    devbench::reference_passes(1, static_cast<uint16_t>(passes));
                }
                // About half a transfer's writes change the line's level.
                for (int w = 0; w < shape.writes; ++w) {
                    DEV_Digital_Write(11, static_cast<uint8_t>((w >> 1) & 1));
                }
                for (int r = 0; r < shape.reads; ++r) {
                    benchmark::DoNotOptimize(DEV_Digital_Read(10));
                }
                for (int d = 0; d < shape.directions; ++d) {
                    DEV_GPIO_Mode(10, static_cast<uint16_t>(d));
                }
            }
        });
    }
    pair.report(state, kBytes, "ns_per_byte");
}

void BM_WriteByte(benchmark::State& state) {
    const auto mode = static_cast<uint32_t>(state.range(1));
    compare(state, mode == 0 ? kWrite0 : kWrite123, [mode](uint8_t b) {
        software_spi.mode = mode;
        DEV_SPI_WriteByte(b);
    });
}

void BM_ReadByte(benchmark::State& state) {
    compare(state, kRead, [](uint8_t b) { benchmark::DoNotOptimize(DEV_SPI_ReadByte(b)); });
}

} // namespace

// The passes of a 16-bit reference wait cap at 65535: 245 units x 10 fit.
BENCHMARK(BM_WriteByte)->ArgNames({"loops", "mode"})->ArgsProduct({{0, 1, 10, 100}, {0, 1, 2, 3}});
BENCHMARK(BM_ReadByte)->ArgNames({"loops"})->Arg(0)->Arg(1)->Arg(10)->Arg(100);
