// SPDX-License-Identifier: MIT
#include "board_fixture.hpp"

#include "scratch.hpp"
#include "wait_tap.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace devtest {

namespace {

// Turns the board's event record into short text lines for tests to compare, and redirects
// standard output at descriptor level. The three record queries share one loop that filters events
// by a predicate, then formats the ones kept. A capture points descriptor 1 at a temporary file
// until it is finished, which puts the old descriptor back before reading the file.
std::string describe(const simboard_event& e) {
    const std::string name = simboard_call_name(e.call);
    switch (e.call) {
    case SIMBOARD_CALL_SETUP: return "setup =" + std::to_string(e.value);
    case SIMBOARD_CALL_READ:
        return "read " + std::to_string(e.line) + " =" + std::to_string(e.value);
    case SIMBOARD_CALL_DELAY: return "delay " + std::to_string(e.value);
    case SIMBOARD_CALL_MARK:
        // Waits are recorded as marks too, so they must be told apart by value before being
        // printed as plain marks.
        if (is_wait_mark(e.value)) {
            return "wait " + std::to_string(wait_units(e.value));
        }
        return "mark " + std::to_string(e.value);
    default: return name + " " + std::to_string(e.line) + " " + std::to_string(e.value);
    }
}

bool is_line_call(const simboard_event& e) {
    return e.call == SIMBOARD_CALL_PIN_MODE || e.call == SIMBOARD_CALL_PULL ||
           e.call == SIMBOARD_CALL_READ || e.call == SIMBOARD_CALL_WRITE;
}

template <typename Keep> std::vector<std::string> collect(size_t from, Keep keep) {
    std::vector<std::string> out;
    const size_t n = simboard_event_count();
    // With 5 events and from = 3, events 3 and 4 are looked at; a start at or past the count gives
    // an empty list.
    for (size_t i = from; i < n; ++i) {
        simboard_event e{};
        simboard_event_at(i, &e);
        if (keep(e)) {
            out.push_back(describe(e));
        }
    }
    return out;
}

} // namespace

std::vector<std::string> calls(size_t from) {
    return collect(from, [](const simboard_event&) { return true; });
}

std::vector<std::string> line_calls(size_t from) { return collect(from, is_line_call); }

std::vector<std::string> calls_on(int line, size_t from) {
    return collect(from,
                   [line](const simboard_event& e) { return is_line_call(e) && e.line == line; });
}

simboard_line line_state(int line) {
    simboard_line state{};
    // A failed lookup fails the test without stopping it, so the caller still gets a state back.
    EXPECT_EQ(simboard_line_state(line, &state), SIMBOARD_OK) << "line " << line;
    return state;
}

std::vector<uint8_t> record_bytes() {
    std::vector<uint8_t> bytes(sizeof software_spi);
    std::memcpy(bytes.data(), &software_spi, sizeof software_spi);
    return bytes;
}

StdoutCapture::StdoutCapture() {
    // Text buffered earlier must reach the real output, not the capture.
    std::fflush(stdout);
    std::string path = devtest::scratch_template("devconfig-stdout");
    file_ = mkstemp(path.data());
    // mkstemp has filled in the real name in place; the unlinked file lasts until its descriptors
    // close.
    unlink(path.c_str());
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    // Restores standard output when the captured function throws before finish is called.
    if (saved_ >= 0) {
        finish();
    }
}

std::string StdoutCapture::finish() {
    // Must come before descriptor 1 is restored, or buffered text would miss the file.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::string text;
    char chunk[256];
    // The duplicated descriptor shares its offset, which the writes left at the end.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(file_);
    return text;
}

void BoardTest::SetUp() {
    on_wait(nullptr);
    simboard_reset();
    std::memset(&software_spi, 0, sizeof software_spi);
}

int BoardTest::quiet_init() {
    int status = -1;
    capture_stdout([&] { status = DEV_ModuleInit(); });
    return status;
}

} // namespace devtest
