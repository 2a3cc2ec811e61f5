#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A copy of a Pi's mainline device tree with the SPI interface on, as
# Raspberry Pi OS has it after "dtparam=spi=on": spi0 enabled, its clock,
# MOSI and MISO pins (9 to 11) in ALT0, and GPIO 8 and 7 as its chip
# selects, active low, which the SPI driver then holds.
#
#   spi_on.sh IN.dtb OUT.dtb
set -euo pipefail
in=$1 out=$2
gpio=/soc/gpio@7e200000
spi=/soc/spi@7e204000
cp "$in" "$out"
gpio_phandle=$(fdtget "$out" "$gpio" phandle)
last=$(dtc -q -I dtb -O dts "$out" | sed -n 's/.*phandle = <\(0x[0-9a-f]*\)>.*/\1/p' | sort -u |
    while read -r p; do echo $((p)); done | sort -n | tail -1)
group=$((last + 1))

# The Pi 2's tree has the GPIO node claim 4, 5 and 7 to 11 in ALT0 itself:
# a group holding any of the SPI pins leaves the node's own pinctrl-0, or
# the SPI driver finds gpio9 already requested.
if own=$(fdtget "$out" "$gpio" pinctrl-0 2>/dev/null); then
    keep=()
    for p in $own; do
        node=$(fdtget -l "$out" "$gpio" | while read -r n; do
            if [ "$(fdtget -d x "$out" "$gpio/$n" phandle)" = "$p" ]; then echo "$n"; fi
        done)
        pins=" $(fdtget -d '' "$out" "$gpio/$node" brcm,pins) "
        case $pins in
        *" 7 "* | *" 8 "* | *" 9 "* | *" 10 "* | *" 11 "*) echo "spi_on.sh: $gpio drops its group $node (pins$pins)" ;;
        *) keep+=("$p") ;;
        esac
    done
    fdtput -t u "$out" "$gpio" pinctrl-0 "${keep[@]}"
fi

fdtput -c "$out" "$gpio/devconfig_spi0_pins"
fdtput -t u "$out" "$gpio/devconfig_spi0_pins" brcm,pins 9 10 11
fdtput -t u "$out" "$gpio/devconfig_spi0_pins" brcm,function 4
fdtput -t u "$out" "$gpio/devconfig_spi0_pins" phandle "$group"
fdtput -t s "$out" "$spi" status okay
fdtput -t s "$out" "$spi" pinctrl-names default
fdtput -t u "$out" "$spi" pinctrl-0 "$group"
fdtput -t u "$out" "$spi" cs-gpios "$gpio_phandle" 8 1 "$gpio_phandle" 7 1
