# SPDX-License-Identifier: MIT
# Turns the kernel's GPIO trace (tracefs gpio_value events) into one Value
# Change Dump per SPI segment that the guest marked ("devconfig-spi KIND
# mode=M base=B bytes=HEX"), with wires named as the simulated board names
# them. Levels set on the data line are MOSI; levels read from it, MISO.
#
# Writes OUT/segN.vcd, and one line per segment to OUT/segments:
#   N KIND MODE HEXBYTES CLOCK_FAULTS
# where CLOCK_FAULTS counts what a decoder cannot see: the clock not at its
# idle level when the device is selected, or a data change at the wrong
# clock level for the mode.
#
#   awk -v out=DIR -v base=FIRST_GLOBAL_NUMBER -f trace_to_vcd.awk trace.txt
function stamp(line) {
    match(line, /[0-9]+\.[0-9]+: /)
    return substr(line, RSTART, RLENGTH - 2)
}
function change(id, level) {
    if (!in_seg || level == wire[id]) {
        wire[id] = level
        return
    }
    wire[id] = level
    t = int((now - seg_start) * 1000000 + 0.5) * 1000
    if (t <= last) {
        t = last + 1
    }
    last = t
    printf "#%d\n%d%s\n", t, level, id >vcd
}
function close_segment() {
    if (in_seg) {
        printf "#%d\n", last + 1000 >vcd
        close(vcd)
        print seg, kind, mode, bytes, faults >(out "/segments")
    }
    in_seg = 0
}
BEGIN {
    wire["!"] = 0; wire["\""] = 0; wire["#"] = 1; wire["$"] = 1
    seg = 0
}
/tracing_mark_write: devconfig-spi/ {
    close_segment()
    now = stamp($0)
    if ($0 ~ /devconfig-spi end/) {
        next
    }
    for (i = 1; i <= NF; i++) {
        if ($i ~ /^mode=/) mode = substr($i, 6)
        if ($i ~ /^base=/) base = substr($i, 6)
        if ($i ~ /^bytes=/) bytes = substr($i, 7)
        if ($i == "write" || $i == "read") kind = $i
    }
    seg++
    vcd = out "/seg" seg ".vcd"
    in_seg = 1
    seg_start = now
    last = 0
    faults = 0
    print "$timescale 1 ns $end" >vcd
    print "$scope module devconfig $end" >vcd
    print "$var wire 1 ! gpio11_SCLK $end" >vcd
    print "$var wire 1 \" gpio10_MOSI $end" >vcd
    print "$var wire 1 # gpio10_MISO $end" >vcd
    print "$var wire 1 $ gpio8_CE0 $end" >vcd
    print "$upscope $end" >vcd
    print "$enddefinitions $end" >vcd
    printf "#0\n$dumpvars\n%d!\n%d\"\n%d#\n%d$\n$end\n", wire["!"], wire["\""], wire["#"], wire["$"] >vcd
    next
}
/gpio_value: / {
    now = stamp($0)
    sub(/.*gpio_value: /, "")
    line = $1 - base
    level = $3 + 0
    if (line == 11 && $2 == "set") {
        change("!", level)
    } else if (line == 10 && $2 == "set") {
        if (in_seg && kind == "write" && wire["$"] == 0 && level != wire["\""]) {
            if (wire["!"] != (mode == 1 || mode == 2)) faults++
        }
        change("\"", level)
    } else if (line == 10 && $2 == "get") {
        change("#", level)
    } else if (line == 8 && $2 == "set") {
        if (in_seg && kind == "write" && level == 0 && wire["!"] != (mode >= 2)) faults++
        change("$", level)
    }
}
END {
    close_segment()
}
