// SPDX-License-Identifier: MIT
// Each primitive beside a direct call of the GPIO-layer function it wraps,
// in batches, timed back to back. The goal: no measurable overhead (a ratio
// of 1.0 within noise). The simulated board's record is off, so both sides
// pay the same, constant, board cost.
#include "bench_support.hpp"

#include <DEV_Config.h>
#include <simboard/simboard.h>
#include <wiringPi.h>

namespace {

constexpr int kBatch = 1000;

template <typename Subject, typename Reference>
void compare(benchmark::State& state, Subject subject, Reference reference) {
    simboard_reset();
    simboard_set_recording(0);
    pinMode(17, OUTPUT);
    devbench::Pair pair;
    for (auto _ : state) {
        pair.time_subject([&] {
            for (int i = 0; i < kBatch; ++i) {
                subject(i);
            }
        });
        pair.time_reference([&] {
            for (int i = 0; i < kBatch; ++i) {
                reference(i);
            }
        });
    }
    pair.report(state, kBatch, "ns_per_call");
}

void BM_DigitalWrite(benchmark::State& state) {
    compare(
        state, [](int i) { DEV_Digital_Write(17, static_cast<uint8_t>(i & 1)); },
        [](int i) { digitalWrite(17, i & 1); });
}

void BM_DigitalRead(benchmark::State& state) {
    compare(
        state, [](int) { benchmark::DoNotOptimize(DEV_Digital_Read(17)); },
        [](int) { benchmark::DoNotOptimize(digitalRead(17)); });
}

void BM_GpioModeOutput(benchmark::State& state) {
    compare(
        state, [](int) { DEV_GPIO_Mode(22, 1); }, [](int) { pinMode(22, OUTPUT); });
}

void BM_GpioModeInput(benchmark::State& state) {
    compare(
        state, [](int) { DEV_GPIO_Mode(24, 0); },
        [](int) {
            pinMode(24, INPUT);
            pullUpDnControl(24, PUD_UP);
        });
}

void BM_DelayMsZero(benchmark::State& state) {
    compare(
        state, [](int) { DEV_Delay_ms(0); }, [](int) { delay(0); });
}

} // namespace

BENCHMARK(BM_DigitalWrite);
BENCHMARK(BM_DigitalRead);
BENCHMARK(BM_GpioModeOutput);
BENCHMARK(BM_GpioModeInput);
BENCHMARK(BM_DelayMsZero);
