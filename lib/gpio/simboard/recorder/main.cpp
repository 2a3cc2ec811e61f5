// SPDX-License-Identifier: MIT
// simboard-rec: the capture's recorder as an image of its own, so that it
// holds nothing of the program's but what it is handed, and goes by a name
// of its own. The program starts it (recorder.cpp) with its signals
// blocked, an empty environment and these descriptors:
//   3  the ring's memory file
//   4  the capture file, open for appending, locked, its header written
//   5  the file's folder
//   6  the program, a pidfd (where the system gives one)
// and as arguments the file's name in that folder and the path as given,
// for messages.
#include "capture_ring.hpp"
#include "recording.hpp"
#include "vcd_format.hpp"
#include "vcd_writer.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

simboard::VcdWriter g_writer; // its batch is large: not on the stack

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[1]) >= sizeof g_writer.target.name ||
        std::strlen(argv[2]) >= sizeof g_writer.target.shown) {
        return 2;
    }
    void* shared = mmap(nullptr, sizeof(simboard::Ring), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    close(3);
    if (shared == MAP_FAILED) {
        return 1;
    }
    simboard::VcdWriter& w = g_writer;
    w.fd = 4;
    w.target.dir = 5;
    std::strcpy(w.target.name, argv[1]);
    std::strcpy(w.target.shown, argv[2]);
    w.size = simboard::kVcdHeaderBytes;
    w.writing = true;
    simboard::record(*static_cast<simboard::Ring*>(shared), w, fcntl(6, F_GETFD) >= 0 ? 6 : -1);
}
