// SPDX-License-Identifier: MIT
// Peak memory of a long program on the simulated board: 10 million line
// writes through the library, as a user's program would make them, then
// the peak resident size (VmHWM) and, after simboard_reset, what is still
// resident. Run it with and without SIMBOARD_VCD:
//   cmake --build --preset bench --target memory-bounds
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <cstdio>
#include <cstring>

namespace {

long status_kb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            std::sscanf(line + n + 1, "%ld", &kb);
        }
    }
    std::fclose(f);
    return kb;
}

} // namespace

int main() {
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    constexpr long kWrites = 10000000;
    for (long i = 0; i < kWrites; ++i) {
        DEV_Digital_Write(17, static_cast<uint8_t>(i & 1));
    }
    std::printf("%ld line writes: peak resident %.1f MB, record kept %zu calls (%llu dropped)\n",
                kWrites, static_cast<double>(status_kb("VmHWM")) / 1024.0, simboard_event_count(),
                static_cast<unsigned long long>(simboard_events_dropped()));
    const long before = status_kb("VmRSS");
    simboard_reset();
    std::printf("resident %.1f MB before simboard_reset, %.1f MB after\n",
                static_cast<double>(before) / 1024.0,
                static_cast<double>(status_kb("VmRSS")) / 1024.0);
    return 0;
}
