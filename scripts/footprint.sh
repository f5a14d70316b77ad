#!/usr/bin/env bash
# Footprint of the microcontroller image: flash, static RAM (the heap inside
# it) and the measured worst stack, checked against the unit's budget, and
# the largest symbols.
#   scripts/footprint.sh BUILD_DIR      (e.g. build/arm)
set -euo pipefail

FLASH_LIMIT=163840  # 160 KB of text + data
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
