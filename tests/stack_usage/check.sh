#!/usr/bin/env bash
# The stack analysis on a small image: a recursion and an unknown indirect
# call are reported and leave no bound, calls through the callback table
# reach the functions of their kind only, a listed callback of a library's
# chip side counts as its call, and interrupts on two priority
# levels add up while handlers of one level do not.
#   tests/stack_usage/check.sh WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../.."
work="$1"
mkdir -p "$work"
cd "$work"
flags=(-mcpu=cortex-m0 -mthumb -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti)
arm-none-eabi-g++ "${flags[@]}" -fstack-usage -c "$here/fixture.cpp" -o fixture.cpp.obj
arm-none-eabi-g++ "${flags[@]}" -nostartfiles --specs=nosys.specs -Wl,--gc-sections -L"$src/Chip" \
    -T"$src/Chip/cortex-m0.ld" -Wl,-Map=tessel.map fixture.cpp.obj -o tessel.elf
echo "lib_main_task: lib_callback" >calls.txt
status=0
python3 "$src/scripts/stack_usage.py" "$work" --calls calls.txt --from Dev_Call_Polling --from lib_main_task \
    >report.txt || status=$?

fail=0
expect() {
    if ! grep -Eq "$1" report.txt; then
        echo "stack_usage check: expected /$1/ in the report" >&2
        fail=1
    fi
}
reject() {
    if grep -Eq "$1" report.txt; then
        echo "stack_usage check: did not expect /$1/ in the report" >&2
        fail=1
    fi
}
expect 'NO BOUND: recursion through rec'
expect 'unknown_caller: indirect call of unknown target, bounded by every address-taken function'
# Dev_Call_Polling reaches the polling row, not the deeper processing one.
sed -n '/worst path from Dev_Call_Polling/,/interrupts/p' report.txt >polling.txt
grep -q 'deep_polling' polling.txt || { echo "stack_usage check: Dev_Call_Polling misses deep_polling" >&2; fail=1; }
if grep -q 'deeper_processing' polling.txt; then
    echo "stack_usage check: Dev_Call_Polling reaches a processing callback" >&2
    fail=1
fi
# The library's listed callback counts as a call of its main task.
sed -n '/worst path from lib_main_task/,/^$/p' report.txt >library.txt
grep -q 'lib_callback' library.txt || { echo "stack_usage check: lib_main_task misses lib_callback" >&2; fail=1; }
reject 'lib_main_task makes no indirect call'
expect 'priority 3 .*SysTick'
expect 'priority 0 .*UART0_IRQHandler'
reject 'TMR0_IRQHandler'
if ((status != 1)); then
    echo "stack_usage check: exit status $status, expected 1 (no bound)" >&2
    fail=1
fi
# The total is the thread path and the interrupt chain.
thread=$(awk '/worst thread path/ { sub(":", "", $4); print $4 }' report.txt)
chain=$(awk '/interrupt chain/ { print $3 }' report.txt)
total=$(awk '/^worst stack/ { print $3 }' report.txt)
if [[ -z "$thread" || -z "$chain" || "$total" != "$((thread + chain))" ]]; then
    echo "stack_usage check: worst stack $total is not thread $thread + interrupts $chain" >&2
    fail=1
fi
if ((fail)); then
    cat report.txt >&2
    exit 1
fi
echo "stack_usage check passed"
