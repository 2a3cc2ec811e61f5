// SPDX-License-Identifier: MIT
// The order of bring-up's first steps, seen from inside: the set-up, then
// the one line on standard output, then the record's defaults, then the
// pin map. This program's own puts and DEV_GPIO_Mode, which the library
// binds to instead of the C library's and its own (it exports them), note
// when they are called and what the record holds then.
#include "support/board_fixture.hpp"

#include <cstring>
#include <dlfcn.h>

using namespace devtest;

namespace {

constexpr int64_t kPutsMark = 0x50555453; // "PUTS"

bool g_watching;
std::vector<uint8_t> g_record_at_puts;
std::vector<uint8_t> g_record_at_first_mode;

template <class Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int puts(const char* text) {
    if (g_watching) {
        simboard_mark(kPutsMark);
        g_record_at_puts = record_bytes();
    }
    static const auto forward = real<int (*)(const char*)>("puts");
    return forward(text);
}

extern "C" void DEV_GPIO_Mode(uint16_t pin, uint16_t mode) {
    if (g_watching && g_record_at_first_mode.empty()) {
        g_record_at_first_mode = record_bytes();
    }
    static const auto forward = real<void (*)(uint16_t, uint16_t)>("DEV_GPIO_Mode");
    forward(pin, mode);
}

namespace {

class BringUpOrder : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        std::memset(&software_spi, 0x5A, sizeof software_spi);
        before_ = record_bytes();
        g_record_at_puts.clear();
        g_record_at_first_mode.clear();
    }
    int bring_up() {
        g_watching = true;
        int status = -1;
        capture_stdout([&] { status = DEV_ModuleInit(); });
        g_watching = false;
        return status;
    }
    std::vector<uint8_t> before_;
};

} // namespace

TEST_F(BringUpOrder, SetUpThenTheLineThenTheDefaultsThenThePinMap) {
    ASSERT_EQ(bring_up(), 0);
    const std::vector<std::string> all = calls();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "setup =0");
    EXPECT_EQ(all[1], "mark " + std::to_string(kPutsMark)) << "the line right after the set-up";
    EXPECT_EQ(all[2], "pinMode 11 1") << "then the pin map";
    EXPECT_EQ(g_record_at_puts, before_) << "the defaults come after the line";
    ASSERT_FALSE(g_record_at_first_mode.empty());
    EXPECT_NE(g_record_at_first_mode, before_) << "and before the first direction";
    EXPECT_EQ(g_record_at_first_mode, record_bytes()) << "all of them";
}

TEST_F(BringUpOrder, AFailedSetUpPrintsAndTouchesNothing) {
    simboard_set_setup_result(-1);
    ASSERT_EQ(bring_up(), 1);
    const std::vector<std::string> expected = {"setup =-1", "mark " + std::to_string(kPutsMark)};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(g_record_at_puts, before_);
    EXPECT_EQ(record_bytes(), before_);
}
