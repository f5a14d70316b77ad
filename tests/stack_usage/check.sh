#!/usr/bin/env bash
# The stack analysis on a small image, built with link-time optimisation as
# the firmware is: a recursion and an unknown indirect call are reported and
# leave no bound, calls through the callback table reach the functions of
# their kind only, a listed callback of a library's chip side counts as its
# call, a listed caller inlined into another function keeps its listing, a
# function whose address is held but no listing reaches is reported, the
# guard below the measured stack fails, and interrupts on two priority levels
# add up while handlers of one level do not.
#   tests/stack_usage/check.sh WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../.."
work="$1"
mkdir -p "$work"
cd "$work"
rm -f ./*.su
flags=(-mcpu=cortex-m0 -mthumb -Os -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -flto -g)
arm-none-eabi-g++ "${flags[@]}" -fstack-usage -c "$here/fixture.cpp" -o fixture.cpp.obj
arm-none-eabi-g++ "${flags[@]}" -flto-partition=one -fstack-usage -dumpdir "$work/tessel." \
    -nostartfiles --specs=nosys.specs -Wl,--gc-sections -L"$src/Chip" \
    -T"$src/Chip/cortex-m0.ld" -Wl,-Map=tessel.map fixture.cpp.obj -o tessel.elf
printf 'lib_main_task: lib_callback\nrun_hook: hooked\n' >calls.txt
echo "_Min_Stack_Size = 64;" >guard.ld
status=0
python3 "$src/scripts/stack_usage.py" "$work" --calls calls.txt --guard guard.ld \
    --from Dev_Call_Polling --from lib_main_task --from run_hooks >report.txt 2>&1 || status=$?

fail=0
expect() {
    if ! grep -Eq "$1" "${2:-report.txt}"; then
        echo "stack_usage check: expected /$1/ in ${2:-the report}" >&2
        fail=1
    fi
}
reject() {
    if grep -Eq "$1" "${2:-report.txt}"; then
        echo "stack_usage check: did not expect /$1/ in ${2:-the report}" >&2
        fail=1
    fi
}
expect 'NO BOUND: recursion through rec'
expect 'unknown_caller: indirect call of unknown target, bounded by every address-taken function'
# Frames come from the link's own -fstack-usage output as well.
reject 'tessel.ltrans0.ltrans.su not found'
# Dev_Call_Polling reaches the polling row, not the deeper processing one.
sed -n '/worst path from Dev_Call_Polling/,/worst path from\|interrupts/p' report.txt >polling.txt
expect 'deep_polling' polling.txt
reject 'deeper_processing' polling.txt
# The library's listed callback counts as a call of its main task.
sed -n '/worst path from lib_main_task/,/worst path from\|interrupts/p' report.txt >library.txt
expect 'lib_callback' library.txt
reject 'lib_main_task makes no indirect call'
# run_hook is inlined into run_hooks; its listing still bounds the call.
sed -n '/worst path from run_hooks/,/worst path from\|interrupts/p' report.txt >hooks.txt
expect 'hooked' hooks.txt
reject 'run_hooks.*indirect call of unknown target'
expect 'priority 3 .*SysTick'
expect 'priority 0 .*UART0_IRQHandler'
reject 'TMR0_IRQHandler'
expect "guard 64 \(guard.ld\) is below the measured worst stack"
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
# Without the library's listing its callback's address is held, but no
# listed call reaches it.
echo "run_hook: hooked" >calls_missing.txt
python3 "$src/scripts/stack_usage.py" "$work" --calls calls_missing.txt >missing.txt 2>&1 || true
expect 'NO BOUND: the address of lib_callback is held as data, but no listed indirect call reaches it' missing.txt
if ((fail)); then
    cat report.txt >&2
    exit 1
fi
echo "stack_usage check passed"
