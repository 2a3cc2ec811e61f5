// SPDX-License-Identifier: MIT
// What every test of the library on the simulated board stands on: a board
// reset to power-on, the record read back as short readable lines, and the
// library's standard output captured.
#pragma once

#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devtest {

// The record from event `from` on, one line per call:
//   "setup =0", "pinMode 11 1", "pull 5 2", "write 11 0", "read 10 =1",
//   "delay 5", and "wait 10" for each DEV_Delay_us the wait tap saw.
std::vector<std::string> calls(size_t from = 0);

// Only the line calls (no set-up, delays, waits or other marks).
std::vector<std::string> line_calls(size_t from = 0);

// The same, for the calls touching one line.
std::vector<std::string> calls_on(int line, size_t from = 0);

simboard_line line_state(int line);

// The settings record as raw bytes, to compare before and after.
std::vector<uint8_t> record_bytes();

// Runs a function with standard output sent to a file, and returns exactly
// the bytes it wrote there.
template <typename F> std::string capture_stdout(F&& f);

class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string finish();

  private:
    int saved_ = -1;
    int file_ = -1;
};

template <typename F> std::string capture_stdout(F&& f) {
    StdoutCapture capture;
    f();
    return capture.finish();
}

// A board back at power-on and a record as a fresh bring-up leaves it.
class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Bring the module up with its one line of output swallowed; returns
    // DEV_ModuleInit's status.
    static int quiet_init();
};

} // namespace devtest
