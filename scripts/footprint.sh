#!/usr/bin/env bash
# Footprint of the microcontroller image: text, data and bss, checked against
# the unit's budget, and the largest symbols.
#   scripts/footprint.sh BUILD_DIR      (e.g. build/arm)
set -euo pipefail

FLASH_LIMIT=163840  # 160 KB of text + data
RAM_LIMIT=16384     # 16 KB of data + bss; the rest of the 32 KB is stack

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
elf="$1/tessel.elf"
if [[ ! -f "$elf" ]]; then
    echo "footprint: $elf not found (build the arm preset first)" >&2
    exit 2
fi

read -r text data bss _ < <(arm-none-eabi-size --format=berkeley "$elf" | tail -n 1)
flash=$((text + data))
ram=$((data + bss))

echo "footprint of $elf"
printf '  text %8d\n  data %8d\n  bss  %8d\n' "$text" "$data" "$bss"
printf '  flash (text+data) %8d of %d\n' "$flash" "$FLASH_LIMIT"
printf '  RAM   (data+bss)  %8d of %d\n' "$ram" "$RAM_LIMIT"

echo "largest symbols (bytes, type, name):"
arm-none-eabi-nm --size-sort -S -C "$elf" | tail -n 15 | tac |
    while read -r _addr size type name; do
        printf '  %7d  %s  %s\n' "$((16#$size))" "$type" "$name"
    done

status=0
if ((flash > FLASH_LIMIT)); then
    echo "footprint: flash $flash exceeds $FLASH_LIMIT" >&2
    status=1
fi
if ((ram > RAM_LIMIT)); then
    echo "footprint: static RAM $ram exceeds $RAM_LIMIT" >&2
    status=1
fi
exit $status
