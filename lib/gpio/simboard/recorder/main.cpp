// SPDX-License-Identifier: MIT
// simboard-rec: the capture's recorder as an image of its own, so that it
// holds nothing of the program's but what it is handed, and goes by a name
// of its own. The program starts it (recorder_process.cpp) with its signals
// blocked, an empty environment and these descriptors:
//   3  the ring's memory file
//   4  the capture file, open for appending, locked, its header written
//   5  the file's folder
//   6  the program, a pidfd (where the system gives one)
// and as arguments the file's name in that folder and the path as given,
// for messages. It gives up every privilege it has before it reads the ring.
#include "capture_ring.hpp"
#include "recorder_life.hpp"
#include "vcd_format.hpp"
#include "vcd_writer.hpp"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

simboard::VcdWriter g_writer; // its batch is large: not on the stack

// The recorder needs no privilege beyond the descriptors it was handed and
// a look at the program's mappings (its exec watch): a program that starts
// it as root and then gives up root, or runs with a capability, must not
// leave a process behind that keeps them, reading a ring the program can
// still write. Its groups go now, and every capability but CAP_SYS_PTRACE
// where it has that (a process with capabilities shows its mappings to no
// other without it), and nothing it could exec would give any back.
void give_up_privileges() {
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    setgroups(0, nullptr); // refused unless it may: then it had none to give up
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capget, &header, caps);
    constexpr uint32_t kPtrace = uint32_t{1} << CAP_SYS_PTRACE; // in the first word
    const __user_cap_data_struct kept{caps[0].effective & kPtrace, caps[0].permitted & kPtrace, 0};
    __user_cap_data_struct only[_LINUX_CAPABILITY_U32S_3] = {kept, {}};
    syscall(SYS_capset, &header, only);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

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
    give_up_privileges();
    simboard::VcdWriter& w = g_writer;
    w.fd = 4;
    w.target.dir = 5;
    std::strcpy(w.target.name, argv[1]);
    std::strcpy(w.target.shown, argv[2]);
    w.size = simboard::kVcdHeaderBytes;
    w.writing = true;
    simboard::record(*static_cast<simboard::Ring*>(shared), w, fcntl(6, F_GETFD) >= 0 ? 6 : -1);
}
