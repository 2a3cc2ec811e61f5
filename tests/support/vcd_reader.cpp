// SPDX-License-Identifier: MIT
#include "vcd_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devtest {

// Starts from the initial level and stops at the first change at or after t, which relies on the
// changes being in time order. With initial 0, a change to 1 at 5 and one to 0 at 9, t = 9 gives 1
// and t = 10 gives 0. A signal with no initial value makes at() throw.
int Vcd::level_before(const std::string& signal, uint64_t t) const {
    int level = initial.at(signal);
    for (const VcdChange& c : changes) {
        if (c.time >= t) {
            break;
        }
        if (c.signal == signal) {
            level = c.level;
        }
    }
    return level;
}

bool wait_until_written(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true; // nothing writes a file that is not there
    }
    bool free = false;
    // 6000 tries 10 ms apart make up the minute. A shared lock is refused while a writer holds an
    // exclusive one, yet lets several readers in together; LOCK_NB keeps a try from blocking past
    // the limit.
    for (int i = 0; i < 6000 && !free; ++i) {
        free = flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (!free) {
            usleep(10000);
        }
    }
    // Closing also drops the lock just taken.
    close(fd);
    return free;
}

std::optional<Vcd> read_vcd(const std::string& path, std::string* error, Ending ending) {
    if (ending != Ending::Growing && !wait_until_written(path)) {
        *error = path + " is still being written a minute after its program ended";
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return std::nullopt;
    }
    Vcd vcd;
    std::map<std::string, std::string> names; // id -> name
    std::string word;
    bool definitions = true;
    bool in_dumpvars = false;
    uint64_t now = 0;
    bool seen_time = false;
    while (in >> word) {
        if (definitions) {
            if (word == "$timescale") {
                std::string part;
                while (in >> part && part != "$end") {
                    vcd.timescale += (vcd.timescale.empty() ? "" : " ") + part;
                }
            } else if (word == "$var") {
                std::string type, width, id, name, end;
                in >> type >> width >> id >> name >> end;
                // Changes are read below as one digit and an id, so only one-bit wires fit. A bit
                // range after the name, as in "data [0] $end", lands in end and is refused too.
                if (type != "wire" || width != "1" || end != "$end") {
                    *error = "unexpected $var for " + name;
                    return std::nullopt;
                }
                names[id] = name;
                vcd.signals.push_back(name);
            } else if (word == "$enddefinitions") {
                in >> word;
                definitions = false;
            }
            continue;
        }
        if (word == "$comment") { // a note in the changes, to its $end
            while (in >> word && word != "$end") {
            }
        } else if (word == "$dumpvars") {
            in_dumpvars = true;
        } else if (word == "$end") {
            in_dumpvars = false;
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
            vcd.timestamps.push_back(now);
            seen_time = true;
        } else if ((word[0] == '0' || word[0] == '1') && names.count(word.substr(1)) != 0) {
            const auto it = names.find(word.substr(1));
            if (!seen_time) {
                *error = "value change before any time " + word;
                return std::nullopt;
            }
            const int level = word[0] - '0';
            // Values at time 0 replace one another in initial, so the last one wins and none of
            // them counts as an edge.
            if (in_dumpvars || now == 0) {
                vcd.initial[it->second] = level;
            } else {
                vcd.changes.push_back({now, it->second, level});
            }
        } else {
            *error = "unexpected token " + word;
            return std::nullopt;
        }
    }
    return vcd;
}

} // namespace devtest
