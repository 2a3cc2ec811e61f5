// SPDX-License-Identifier: MIT
#include "wait_tap.hpp"

#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::function<void(unsigned long)> g_hook;
unsigned long g_hook_calls = 0;

using DelayFn = void (*)(uint16_t);

DelayFn real_delay() {
    // Looked up once, on the first wait. RTLD_NEXT searches the objects loaded after this one; an
    // ordinary lookup could return the tap itself and recurse without end.
    static DelayFn real = [] {
        auto fn = reinterpret_cast<DelayFn>(dlsym(RTLD_NEXT, "DEV_Delay_us"));
        if (fn == nullptr) {
            std::fprintf(stderr, "wait tap: the library's DEV_Delay_us was not found\n");
            std::abort();
        }
        return fn;
    }();
    return real;
}

} // namespace

void devtest::on_wait(std::function<void(unsigned long)> hook) {
    g_hook = std::move(hook);
    g_hook_calls = 0;
}

extern "C" void DEV_Delay_us(uint16_t units) {
    simboard_mark(devtest::kWaitMarkBase + units);
    if (g_hook) {
        // Runs before the real wait, so settings the hook changes already apply to this one.
        g_hook(g_hook_calls++);
    }
    real_delay()(units);
}
