#!/usr/bin/env bash
# Builds the fuzz harnesses (preset "fuzz": clang, libFuzzer, ASan and
# UBSan) and runs each for a bounded time from its seeds, then prints what
# each harness ran and how fast. Exits nonzero when a harness found a fault;
# the input that shows it is kept under build/fuzz/findings/<harness>/.
#
#   scripts/fuzz.sh                 20 s per harness (what CI runs)
#   scripts/fuzz.sh --time 600      longer
#   scripts/fuzz.sh pc_test rs485   only these harnesses
#
# New inputs a run finds go to build/fuzz/corpus/<harness>/ and are used by
# the next run; the committed seeds stay as they are (copy an input into
# tests/fuzz/corpus/<harness>/ to make it a regression test).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
jobs=6
harnesses=()
while (($#)); do
    case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) harnesses+=("$1"); shift ;;
    esac
done
((${#harnesses[@]})) || harnesses=(logic_file pc_test text_cmd rs485 boot_records dns udp tftp room_text)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/tests/fuzz
failed=()
report=()
for h in "${harnesses[@]}"; do
    work="build/fuzz/corpus/$h"
    findings="build/fuzz/findings/$h"
    mkdir -p "$work" "$findings"
    max_len=4096
    [[ "$h" == logic_file ]] && max_len=16384
    log="build/fuzz/$h.log"
    echo "== fuzz $h (${seconds} s)"
    status=ok
    if ! "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$h" >"$log" 2>&1; then
        status="FINDING (see $log, inputs in $findings/)"
        failed+=("$h")
        grep -E 'fuzz finding|ERROR: |runtime error' "$log" | head -n 3 || true
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
    report+=("$(printf '%-14s %10s runs %8s inputs/s  %s' "$h" "${runs:-?}" "${rate:-?}" "$status")")
done

echo "== fuzz summary"
printf '%s\n' "${report[@]}"
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
