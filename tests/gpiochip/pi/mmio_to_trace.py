#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns QEMU's record of every access to the emulated Pi's GPIO block
(-trace memory_region_ops_write/read, with -msg timestamp=on) into the lines
of the kernel's GPIO trace that ../guest/trace_to_vcd.awk reads, so that the
waveform decoded is the one the SoC's registers saw:

  GPSET0 (0x1c) and GPCLR0 (0x28) writes: each line set to 1 or 0;
  GPLEV0 (0x34) reads while GPIO 10 is an input: the level read from it;
  GPFSEL0-5 (0x00-0x14): each line's function, 3 bits a line;
  GPPUD (0x94), then GPPUDCLK0 (0x98): the pull asked for, per line.

Each time CE0 (GPIO 8) falls, a marker starts a segment with the next line
of SEGMENTS ("KIND MODE HEX": what the guest said it sent); its rise ends
it. Writes OUT/pulls ("LINE PUD" for every line clocked: 0 off, 1 down,
2 up) and OUT/segment_count ("SEEN ANNOUNCED").

  mmio_to_trace.py QEMU_TRACE SEGMENTS OUT > trace.txt
"""
import re
import sys

ACCESS = re.compile(r"@(\d+\.\d+):memory_region_ops_(read|write) .* addr (0x[0-9a-f]+) "
                    r"value (0x[0-9a-f]+) size \d+ name 'bcm2835_gpio'")


def main(trace_path, segments_path, out):
    with open(segments_path) as f:
        announced = [line.split() for line in f if line.strip()]
    latch = {}
    fsel = {}
    pull = {}
    pud = 0
    seen = 0
    lines = []

    def emit(now, text):
        lines.append(f"  qemu-0 [000] ..... {now}: {text}\n")

    def set_lines(now, mask, level):
        nonlocal seen
        for bit in range(32):
            if not mask >> bit & 1:
                continue
            if bit == 8 and level == 0 and latch.get(8) == 1:
                kind, mode, data = (announced[seen] if seen < len(announced)
                                    else ("unannounced", "0", "-"))
                seen += 1
                emit(now, f"tracing_mark_write: devconfig-spi {kind} mode={mode} base=0 bytes={data}")
            emit(now, f"gpio_value: {bit} set {level}")
            if bit == 8 and level == 1 and latch.get(8) == 0:
                emit(now, "tracing_mark_write: devconfig-spi end")
            latch[bit] = level

    with open(trace_path, errors="replace") as f:
        for line in f:
            m = ACCESS.search(line)
            if not m:
                continue
            now, kind, addr, value = m.group(1), m.group(2), int(m.group(3), 16), int(m.group(4), 16)
            offset = addr & 0xff
            if kind == "write" and offset <= 0x14:
                for i in range(10):
                    fsel[offset // 4 * 10 + i] = value >> (3 * i) & 7
            elif kind == "write" and offset == 0x1c:
                set_lines(now, value, 1)
            elif kind == "write" and offset == 0x28:
                set_lines(now, value, 0)
            elif kind == "write" and offset == 0x94:
                pud = value & 3
            elif kind == "write" and offset == 0x98:
                for bit in range(32):
                    if value >> bit & 1:
                        pull[bit] = pud
            elif kind == "read" and offset == 0x34 and fsel.get(10) == 0:
                emit(now, f"gpio_value: 10 get {value >> 10 & 1}")
    sys.stdout.writelines(lines)
    with open(f"{out}/pulls", "w") as f:
        f.writelines(f"{bit} {p}\n" for bit, p in sorted(pull.items()))
    with open(f"{out}/segment_count", "w") as f:
        f.write(f"{seen} {len(announced)}\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
