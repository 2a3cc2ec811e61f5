// SPDX-License-Identifier: MIT
// A small reader of the Value Change Dumps the simulated board writes, so
// tests can check a capture's structure and its edges independently of the
// board's own record.
#pragma once

#include "child_process.hpp" // run(), for the tests that read captures
#include "scratch.hpp"       // ScratchDir, where they are written

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devtest {

struct VcdChange {
    uint64_t time;
    std::string signal;
    int level;
};

struct Vcd {
    std::string timescale;
    std::vector<std::string> signals;   // in declaration order
    std::map<std::string, int> initial; // value at #0 of each signal
    std::vector<VcdChange> changes;     // after #0, in file order
    std::vector<uint64_t> timestamps;   // every #t, in file order
    // The level of a signal just before time t (its last change before t).
    int level_before(const std::string& signal, uint64_t t) const;
};

// How the capture is read: once its program has ended well, or ended in
// any way (a crash, SIGKILL: the board's recorder still ends the file, a
// moment later), both once the file's lock is free, that is once no
// recorder writes it any more; or as it grows, while its program runs. In
// every case the file must hold whole changes only.
enum class Ending { Whole, CutShort, Growing };

// Parses a file; nullopt (with the reason in *error) if it is not a VCD of
// the shape the board writes.
std::optional<Vcd> read_vcd(const std::string& path, std::string* error,
                            Ending ending = Ending::Whole);

// Waits (up to a minute) until no capture writes the file: its lock is
// free. False if one still does.
bool wait_until_written(const std::string& path);

} // namespace devtest
