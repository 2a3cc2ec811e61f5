# SPDX-License-Identifier: MIT
# Sourced by the guests' run scripts, which define result(): decodes each
# SPI segment that trace_to_vcd.awk wrote into OUT (segN.vcd, and one line
# of OUT/segments per segment: N KIND MODE HEXBYTES CLOCK_FAULTS) with
# sigrok-cli, with the decoder settings the board's tests use, and checks
# that it decodes as sent and that its clock kept to its mode.
#
#   decode_segments OUT "WHAT THE RECORD IS"
decode_segments() {
    local out=$1 record=$2 seg kind mode bytes faults wire cpol cpha decoded
    if [ ! -s "$out/segments" ]; then
        result 0 "$record holds the SPI transfers"
        return
    fi
    printf '%-8s %-6s %-4s %-40s %s\n' segment kind mode "sent (first 16 bytes)" "decoded from $record"
    while read -r seg kind mode bytes faults; do
        wire=mosi
        cpol=$((mode >> 1)) cpha=$((mode & 1))
        [ "$kind" = read ] && wire=miso
        decoded=$(sigrok-cli -I vcd:compress=1000 -i "$out/seg$seg.vcd" \
            -P "spi:clk=gpio11_SCLK:$wire=gpio10_$(echo $wire | tr a-z A-Z):cs=gpio8_CE0:cpol=$cpol:cpha=$cpha" \
            -A "spi=$wire-data" 2>&1 | sed -n 's/^spi-1: //p' | tr -d '\n ')
        printf '%-8s %-6s %-4s %-40s %s\n' "$seg" "$kind" "$mode" "${bytes:0:32}" "${decoded:0:32}"
        result "$([ "$decoded" = "$bytes" ] && echo 1 || echo 0)" \
            "$record, segment $seg: $kind mode $mode, ${#bytes} hex digits decode as sent" "decoded $decoded"
        if [ "$kind" = write ]; then
            result "$([ "$faults" = 0 ] && echo 1 || echo 0)" \
                "$record, segment $seg: the clock idles and data changes as mode $mode says" "$faults faults"
        fi
    done <"$out/segments"
}
