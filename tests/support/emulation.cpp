// SPDX-License-Identifier: MIT
#include "emulation.hpp"

namespace devtest {

bool under_emulation() { return emulator()[0] != '\0'; }

const char* emulator() { return DEVCONFIG_TEST_EMULATOR; }

} // namespace devtest
