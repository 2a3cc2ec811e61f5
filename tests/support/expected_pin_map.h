/* SPDX-License-Identifier: MIT */
/*
 * The module's pin map as the tests expect it: written out here, apart
 * from the library's own (lib/pin_map.h), so that a change to either one
 * shows as a failure. The bring-up tests, the fuzz target's model and the
 * checks in the emulated machines share it. Plain C99.
 */
#ifndef DEVTEST_EXPECTED_PIN_MAP_H
#define DEVTEST_EXPECTED_PIN_MAP_H

/* Bring-up sets these directions in this order: outputs, then inputs with
 * their pull-ups. */
static const int kExpectedOutputs[10] = {11, 10, 8, 7, 17, 18, 13, 22, 6, 23};
static const int kExpectedInputs[4] = {5, 19, 27, 24};

struct expected_level {
    int line;
    int level;
};

/* Then it writes these first levels, in this order; shutdown writes the
 * exit levels, in theirs. */
static const struct expected_level kExpectedFirstLevels[10] = {
    {11, 0}, {10, 0}, {8, 1}, {7, 1}, {17, 1}, {18, 1}, {23, 0}, {6, 0}, {22, 1}, {13, 1}};
static const struct expected_level kExpectedExitLevels[8] = {{6, 0}, {23, 0}, {22, 0}, {13, 0},
                                                             {7, 1}, {18, 1}, {8, 1},  {17, 1}};

/* A line's level in one of the tables above, or -1 when it has none. */
static inline int expected_level_of(const struct expected_level* levels, int count, int line) {
    for (int i = 0; i < count; ++i) {
        if (levels[i].line == line) {
            return levels[i].level;
        }
    }
    return -1;
}

#endif
