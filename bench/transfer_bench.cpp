// SPDX-License-Identifier: MIT
// A byte write in each mode, and a byte read, beside the model docs/performance.md
// gives for a byte: each line operation at what it costs alone, and each
// wait at what it adds right after the line operation it follows in the
// byte (a write, or in the read a read). The processor runs part of a short
// wait in the shadow of the line call before it, so a wait timed on its own
// would overstate what a transfer pays for it.
//
// Every term of the model is timed in the same iteration as the bytes, one
// after the other, so that all of them meet the same state of the machine;
// the ratio is measured over model.
#include "bench_support.hpp"
#include "byte_shapes.hpp"

#include <DEV_Config.h>
#include <simboard/simboard.h>

namespace {

constexpr int kBytes = 16;
constexpr int kCalls = 64;

enum Lap {
    kByteLap,
    kWriteLap,
    kWait5Lap,
    kWait10Lap,
    kReadLap,
    kWait10AfterReadLap,
    kTurnaroundLap,
    kLaps
};

// About half a transfer's writes change the line's level.
inline void write_like_a_transfer(int i) {
    DEV_Digital_Write(11, static_cast<uint8_t>((i >> 1) & 1));
}

template <typename Transfer>
void against_model(benchmark::State& state, const devbench::ByteShape& shape, Transfer transfer) {
    const auto loops = static_cast<uint16_t>(state.range(0));
    // The module's lines as bring-up leaves them, without its line of output.
    simboard_reset();
    simboard_set_recording(0);
    software_spi.clock_pin = 11;
    software_spi.data_pin = 10;
    software_spi.delay_loops = loops;
    DEV_GPIO_Mode(11, 1);
    DEV_GPIO_Mode(10, 1);
    devbench::Laps<kLaps> laps;
    for (auto _ : state) {
        laps.time(kByteLap, [&] {
            for (int i = 0; i < kBytes; ++i) {
                transfer(static_cast<uint8_t>(i * 37));
            }
        });
        laps.time(kWriteLap, [] {
            for (int i = 0; i < kCalls; ++i) {
                write_like_a_transfer(i);
            }
        });
        laps.time(kWait5Lap, [] {
            for (int i = 0; i < kCalls; ++i) {
                write_like_a_transfer(i);
                DEV_Delay_us(5);
            }
        });
        laps.time(kWait10Lap, [] {
            for (int i = 0; i < kCalls; ++i) {
                write_like_a_transfer(i);
                DEV_Delay_us(10);
            }
        });
        if (shape.reads != 0) {
            laps.time(kReadLap, [] {
                for (int i = 0; i < kCalls; ++i) {
                    benchmark::DoNotOptimize(DEV_Digital_Read(10));
                }
            });
            laps.time(kWait10AfterReadLap, [] {
                for (int i = 0; i < kCalls; ++i) {
                    benchmark::DoNotOptimize(DEV_Digital_Read(10));
                    DEV_Delay_us(10);
                }
            });
        }
        if (shape.turnarounds != 0) {
            laps.time(kTurnaroundLap, [] {
                for (int i = 0; i < kCalls; ++i) {
                    DEV_GPIO_Mode(10, 0);
                    DEV_GPIO_Mode(10, 1);
                }
            });
        }
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    const double write = laps.total(kWriteLap) / calls;
    const double wait5 = (laps.total(kWait5Lap) - laps.total(kWriteLap)) / calls;
    const double wait10 = (laps.total(kWait10Lap) - laps.total(kWriteLap)) / calls;
    const double read = laps.total(kReadLap) / calls;
    const double wait10_after_read =
        (laps.total(kWait10AfterReadLap) - laps.total(kReadLap)) / calls;
    const double turnaround = laps.total(kTurnaroundLap) / calls;
    const double model = shape.writes * write + shape.reads * read +
                         shape.turnarounds * turnaround + shape.waits_of_5 * wait5 +
                         shape.waits_of_10 * wait10 +
                         shape.waits_of_10_after_read * wait10_after_read;
    const double measured =
        laps.total(kByteLap) / (static_cast<double>(state.iterations()) * kBytes);
    state.counters["ns_per_byte"] = measured;
    state.counters["model_ns"] = model;
    state.counters["ratio"] = model > 0 ? measured / model : 0;
    state.counters["write_ns"] = write;
    state.counters["unit_ns_5"] = wait5 / 5;
    state.counters["unit_ns_10"] = wait10 / 10;
}

void BM_WriteByte(benchmark::State& state) {
    const auto mode = static_cast<uint32_t>(state.range(1));
    against_model(state, mode == 0 ? devbench::kWriteMode0 : devbench::kWriteMode123,
                  [mode](uint8_t b) {
                      software_spi.mode = mode;
                      DEV_SPI_WriteByte(b);
                  });
}

void BM_ReadByte(benchmark::State& state) {
    against_model(state, devbench::kRead,
                  [](uint8_t b) { benchmark::DoNotOptimize(DEV_SPI_ReadByte(b)); });
}

} // namespace

BENCHMARK(BM_WriteByte)->ArgNames({"loops", "mode"})->ArgsProduct({{0, 1, 10, 100}, {0, 1, 2, 3}});
BENCHMARK(BM_ReadByte)->ArgNames({"loops"})->Arg(0)->Arg(1)->Arg(10)->Arg(100);
