// SPDX-License-Identifier: MIT
// The simulated board's own cost per GPIO call, with its record on and off,
// from a thousand to a million calls: tests and demos stay fast only while
// the cost per call stays flat as the count grows.
#include <benchmark/benchmark.h>

#include <simboard/simboard.h>
#include <wiringPi.h>

namespace {

void BM_BoardCalls(benchmark::State& state) {
    const auto calls = state.range(0);
    const bool recording = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        simboard_reset();
        simboard_set_recording(recording ? 1 : 0);
        pinMode(11, OUTPUT);
        state.ResumeTiming();
        for (int64_t i = 0; i < calls; ++i) {
            digitalWrite(11, static_cast<int>(i & 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * calls);
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * calls),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_BoardCalls)
    ->ArgNames({"calls", "record"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
