#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the GPIO block's registers, read through QEMU's monitor while the
wiring check held its levels, against the pin map as the tests expect it
(tests/support/expected_pin_map.h, not the library's own), and the pulls
asked for in QEMU's record of the block's register writes.

  check_registers.py EXPECTED_PIN_MAP.h OUT [spiheld]

OUT holds registers-first.txt, registers-exit.txt and pulls (from
mmio_to_trace.py). With spiheld, GPIO 8 and 7 are the SPI driver's chip
selects (outputs, high: not selected) and GPIO 9 its MISO in ALT0.
Prints "ok - ..." or "not ok - ...: why" for each check.
"""
import re
import sys

FUNCTIONS = {0: "input", 1: "output", 4: "ALT0", 5: "ALT1", 6: "ALT2", 7: "ALT3", 3: "ALT4", 2: "ALT5"}


def c_array(text, name):
    body = re.search(name + r"\[\d+\]\s*=\s*\{(.*?)\};", text, re.S).group(1)
    return [int(n) for n in re.findall(r"\d+", body)]


def pin_map(header):
    text = open(header).read()
    outputs = c_array(text, "kExpectedOutputs")
    inputs = c_array(text, "kExpectedInputs")
    first = c_array(text, "kExpectedFirstLevels")
    exits = c_array(text, "kExpectedExitLevels")
    return outputs, inputs, dict(zip(first[::2], first[1::2])), dict(zip(exits[::2], exits[1::2]))


def registers(path):
    words = []
    for line in open(path):
        if ":" in line:
            words += [int(w, 16) for w in line.split(":", 1)[1].split()]
    if len(words) != 15:
        raise SystemExit(f"not ok - the monitor's dump {path} holds 15 words: it holds {len(words)}")
    return words


def function(words, line):
    return words[line // 10] >> (3 * (line % 10)) & 7


def level(words, line):
    return words[13 + line // 32] >> (line % 32) & 1


failed = 0


def result(ok, name, why=""):
    global failed
    print(f"ok - {name}" if ok else f"not ok - {name}: {why}")
    failed += not ok


def main(header, out, boot="plain"):
    outputs, inputs, first, exits = pin_map(header)
    spi_held = boot == "spiheld"
    stages = {"first": first, "exit": exits}
    dumps = {stage: registers(f"{out}/registers-{stage}.txt") for stage in stages}
    print(f"{'GPIO':<5} {'first levels':<16} {'exit levels':<16} (from the GPIO block's registers)")
    for line in outputs + inputs + ([9] if spi_held else []):
        cells = [f"{FUNCTIONS[function(d, line)]:<6} {'high' if level(d, line) else 'low':<9}"
                 for d in dumps.values()]
        print(f"{line:<5} {cells[0]} {cells[1]}")
    for stage, levels in stages.items():
        words = dumps[stage]
        wrong = []
        for line in outputs:
            if spi_held and line in (8, 7):
                continue
            want = levels.get(line)
            if function(words, line) != 1 or (want is not None and level(words, line) != want):
                wrong.append(f"GPIO {line}: {FUNCTIONS[function(words, line)]} "
                             f"{level(words, line)}, expected output {want}")
        for line in inputs:
            if function(words, line) != 0:
                wrong.append(f"GPIO {line}: {FUNCTIONS[function(words, line)]}, expected input")
        checked = [n for n in outputs + inputs if not (spi_held and n in (8, 7))]
        result(not wrong, f"held at the {stage} levels, the registers show the {len(checked)} "
               f"lines {'beside the SPI driver ' if spi_held else ''}in their functions, the "
               f"outputs at the pin map's {stage} levels" + (" (GPIO 11 and 10 as the byte left them)"
                                                           if stage == "exit" else ""),
               "; ".join(wrong))
        if spi_held:
            held = [function(words, n) == 1 and level(words, n) == 1 for n in (8, 7)]
            result(all(held) and function(words, 9) == 4,
                   f"held at the {stage} levels: GPIO 8 and 7 are the SPI driver's, outputs high "
                   "(its chip selects, not selected), and GPIO 9 stays its MISO in ALT0",
                   f"8 {FUNCTIONS[function(words, 8)]} {level(words, 8)}, "
                   f"7 {FUNCTIONS[function(words, 7)]} {level(words, 7)}, "
                   f"9 {FUNCTIONS[function(words, 9)]}")
    pulls = dict(tuple(map(int, line.split())) for line in open(f"{out}/pulls"))
    not_up = [n for n in inputs if pulls.get(n) != 2]
    result(not not_up, f"the pull-up of each input ({', '.join(map(str, inputs))}) is asked for in "
           "GPPUD and GPPUDCLK0", f"not for {not_up}")
    print("# QEMU's GPIO block ignores GPPUD and drives no input from outside: each input "
          "reads its own output latch, so what a pull-up does to an input's level is not tested "
          "here (the gpio-sim guests test it)")
    return failed


if __name__ == "__main__":
    sys.exit(1 if main(*sys.argv[1:4]) else 0)
