#!/usr/bin/env bash
# Footprint of the microcontroller image: flash, static RAM (the heap inside
# it) and the measured worst stack, checked against the unit's budget, and
# the largest symbols.
#   scripts/footprint.sh BUILD_DIR      (e.g. build/arm)
set -euo pipefail

FLASH_LIMIT=147456  # 144 KB of text + data
RAM_LIMIT=16384     # 16 KB of data + bss
TOTAL_LIMIT=28672   # 28 KB of static RAM + worst stack: 4 KB of the 32 KB kept as margin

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
heap_hex=$(arm-none-eabi-nm -S "$elf" | awk '$4 ~ /g_heap/ && !found { print $2; found = 1 }')
heap=$((16#${heap_hex:-0}))

status=0
# The launcher starts the image at the application's flash origin: the vector
# table there, its first words the top of RAM and the reset handler.
vec_vma=$(arm-none-eabi-objdump -h "$elf" | awk '$2 == ".isr_vector" { print $4 }')
read -r sp reset < <(arm-none-eabi-objdump -s -j .isr_vector "$elf" |
    awk '/^ 8000 / { print $2, $3; exit }')
le() { echo $((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2})); }
entry=$(arm-none-eabi-readelf -h "$elf" | awk '/Entry point/ { print $4 }')
reset_sym=$(arm-none-eabi-nm "$elf" | awk '$3 == "Reset_Handler" { print $1 }')
estack=$(arm-none-eabi-nm "$elf" | awk '$3 == "_estack" { print $1 }')
if [[ "$vec_vma" != "00008000" || -z "$sp" || -z "$reset_sym" || -z "$estack" ||
    $(le "$sp") -ne $((16#$estack)) || $(le "$reset") -ne $((16#$reset_sym | 1)) ||
    $((entry)) -ne $((16#$reset_sym | 1)) ]]; then
    echo "footprint: the image does not start with its vector table at 0x8000 (stack top, Reset_Handler)" >&2
    status=1
fi
stack_report="$(python3 "$(dirname "$0")/stack_usage.py" "$1")" || status=1
stack=$(awk '/^worst stack / { print $3 }' <<<"$stack_report")
if [[ -z "$stack" ]]; then
    echo "footprint: no stack figure" >&2
    stack=0
    status=1
fi
total=$((ram + stack))

echo "footprint of $elf"
printf '  text %8d\n  data %8d\n  bss  %8d\n' "$text" "$data" "$bss"
printf '  flash (text+data)      %8d of %d\n' "$flash" "$FLASH_LIMIT"
printf '  static RAM (data+bss)  %8d of %d, the heap %d inside it\n' "$ram" "$RAM_LIMIT" "$heap"
printf '  worst stack            %8d\n' "$stack"
printf '  static RAM + stack     %8d of %d (RAM 32768)\n' "$total" "$TOTAL_LIMIT"
echo
echo "$stack_report" | sed 's/^/  /'
echo

echo "largest symbols (bytes, type, name):"
arm-none-eabi-nm --size-sort -S -C "$elf" | tail -n 15 | tac |
    while read -r _addr size type name; do
        printf '  %7d  %s  %s\n' "$((16#$size))" "$type" "$name"
    done

if ((flash > FLASH_LIMIT)); then
    echo "footprint: flash $flash exceeds $FLASH_LIMIT" >&2
    status=1
fi
if ((ram > RAM_LIMIT)); then
    echo "footprint: static RAM $ram exceeds $RAM_LIMIT" >&2
    status=1
fi
if ((total > TOTAL_LIMIT)); then
    echo "footprint: static RAM $ram + worst stack $stack = $total exceeds $TOTAL_LIMIT" >&2
    status=1
fi
if ((status != 0)) && grep -q "NO BOUND" <<<"$stack_report"; then
    echo "footprint: the worst stack has no bound (see NO BOUND above)" >&2
fi
exit $status
