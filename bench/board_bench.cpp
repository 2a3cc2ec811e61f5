// SPDX-License-Identifier: MIT
// The simulated board's own cost per GPIO call, with its record on and off,
// from a thousand to a million calls: tests and demos stay fast only while
// the cost per call stays flat as the count grows. And what a capture adds
// to each recorded change: of single-line writes, and of SPI bytes.
#include <benchmark/benchmark.h>

#include <DEV_Config.h>
#include <simboard/simboard.h>
#include <wiringPi.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The machine's floor, measured in the same run as the board's figures: a
// system call that does nearly nothing, and the signal mask blocked and
// given back (what a board call outside a hold pays). A board figure means
// something beside these; on another machine or another day both move.
void BM_FloorSystemCall(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(syscall(SYS_getppid));
    }
}

void BM_FloorMaskPair(benchmark::State& state) {
    sigset_t all;
    sigfillset(&all);
    sigset_t caller;
    for (auto _ : state) {
        pthread_sigmask(SIG_BLOCK, &all, &caller);
        pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    }
}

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

// What a capture costs: every write below changes the line's level, so each
// is one recorded change streamed into the capture file.
void BM_CapturedChanges(benchmark::State& state) {
    const auto calls = state.range(0);
    char path[] = "/tmp/simboard-bench-XXXXXX.vcd";
    const int fd = mkstemps(path, 4);
    if (fd >= 0) {
        close(fd);
    }
    for (auto _ : state) {
        state.PauseTiming();
        simboard_reset();
        pinMode(11, OUTPUT);
        if (simboard_capture(path) != SIMBOARD_OK) {
            state.SkipWithError("cannot capture to a temporary file");
            break;
        }
        state.ResumeTiming();
        for (int64_t i = 0; i < calls; ++i) {
            digitalWrite(11, static_cast<int>((i + 1) & 1));
        }
        simboard_capture_finish(); // what the capture leaves to do at the end counts too
    }
    unlink(path);
    state.SetItemsProcessed(state.iterations() * calls);
    state.counters["ns_per_change"] =
        benchmark::Counter(static_cast<double>(state.iterations() * calls),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A captured SPI byte beside the same byte on a board with no capture, per
// level change (the waits at factor 0, so the line calls are all there is):
// what a capture adds to the transfers a program makes.
void BM_SpiBytePerChange(benchmark::State& state) {
    const bool captured = state.range(0) != 0;
    constexpr int kBytes = 20000;
    char path[] = "/tmp/simboard-bench-XXXXXX.vcd";
    const int fd = mkstemps(path, 4);
    if (fd >= 0) {
        close(fd);
    }
    software_spi.clock_pin = 11;
    software_spi.data_pin = 10;
    software_spi.mode = 0;
    software_spi.delay_loops = 0;
    double changes_per_byte = 0;
    for (auto _ : state) {
        state.PauseTiming();
        simboard_reset();
        pinMode(11, OUTPUT);
        pinMode(10, OUTPUT);
        const size_t before = simboard_change_count();
        DEV_SPI_WriteByte(0x55);
        DEV_SPI_WriteByte(0xAA);
        changes_per_byte = static_cast<double>(simboard_change_count() - before) / 2;
        simboard_set_recording(captured ? 1 : 0);
        if (captured && simboard_capture(path) != SIMBOARD_OK) {
            state.SkipWithError("cannot capture to a temporary file");
            break;
        }
        state.ResumeTiming();
        for (int i = 0; i < kBytes; ++i) {
            DEV_SPI_WriteByte((i & 1) != 0 ? 0xAA : 0x55);
        }
        if (captured) {
            simboard_capture_finish();
        }
    }
    unlink(path);
    const double changes = static_cast<double>(state.iterations()) * kBytes * changes_per_byte;
    state.counters["ns_per_change"] =
        benchmark::Counter(changes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["changes_per_byte"] = changes_per_byte;
}

} // namespace

BENCHMARK(BM_FloorSystemCall);
BENCHMARK(BM_FloorMaskPair);

BENCHMARK(BM_SpiBytePerChange)
    ->ArgNames({"captured"})
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BoardCalls)
    ->ArgNames({"calls", "record"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CapturedChanges)
    ->ArgNames({"changes"})
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime() // the file's own writes count, not only this thread's time
    ->Unit(benchmark::kMicrosecond);
