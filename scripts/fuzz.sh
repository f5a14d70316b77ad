#!/usr/bin/env bash
# Builds the fuzz harnesses (preset "fuzz": clang, libFuzzer, ASan and
# UBSan) and runs each for a bounded time from its seeds, several at once,
# then prints what each harness ran and how fast. Exits nonzero when a
# harness found a fault; the input that shows it is kept under
# build/fuzz/findings/<harness>/.
#
#   scripts/fuzz.sh                 20 s per harness, 6 at a time
#   scripts/fuzz.sh --time 600      longer
#   scripts/fuzz.sh --jobs 9        harnesses at a time (and build jobs)
#   scripts/fuzz.sh pc_test rs485   only these harnesses
#
# Harnesses: logic_file pc_test text_cmd rs485 boot_records dns udp tftp room_text
#
# New inputs a run finds go to build/fuzz/corpus/<harness>/ and are used by
# the next run; the committed seeds stay as they are (copy an input into
# tests/fuzz/corpus/<harness>/ to make it a regression test).
set -euo pipefail
cd "$(dirname "$0")/.."

all=(logic_file pc_test text_cmd rs485 boot_records dns udp tftp room_text)

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }
fail() {
    echo "fuzz: $*" >&2
    exit 2
}
# A whole number from 1 up, for an option.
count() {
    local opt="$1" value="${2-}"
    [[ -n "$value" ]] || fail "$opt needs a value"
    [[ "$value" =~ ^[0-9]+$ ]] && ((10#$value >= 1 && 10#$value <= 1000000)) ||
        fail "$opt: '$value' is not a whole number from 1 to 1000000"
    echo $((10#$value))
}

seconds=20
jobs=6
harnesses=()
while (($#)); do
    case "$1" in
    --time) seconds="$(count --time "${2-}")"; shift 2 ;;
    --jobs) jobs="$(count --jobs "${2-}")"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) fail "unknown option '$1' (see --help)" ;;
    *)
        known=0
        for h in "${all[@]}"; do [[ "$1" == "$h" ]] && known=1; done
        ((known)) || fail "no harness '$1'; the harnesses: ${all[*]}"
        # Each once: two runs of one harness would share its corpus.
        seen=0
        for h in ${harnesses[@]+"${harnesses[@]}"}; do [[ "$1" == "$h" ]] && seen=1; done
        ((seen)) || harnesses+=("$1")
        shift
        ;;
    esac
done
((${#harnesses[@]})) || harnesses=("${all[@]}")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/tests/fuzz

# One harness; its output goes to its log, its status to <log>.status.
run_one() {
    local h="$1" work="build/fuzz/corpus/$1" findings="build/fuzz/findings/$1" max_len=4096
    local log="build/fuzz/$h.log"
    [[ "$h" == logic_file ]] && max_len=16384
    mkdir -p "$work" "$findings"
    local status=0
    "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$h" >"$log" 2>&1 || status=$?
    echo "$status" >"$log.status"
}

echo "== fuzz ${harnesses[*]} (${seconds} s each, $jobs at a time)"
running=0
for h in "${harnesses[@]}"; do
    rm -f "build/fuzz/$h.log.status"
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$h" &
    running=$((running + 1))
done
wait

failed=()
report=()
for h in "${harnesses[@]}"; do
    log="build/fuzz/$h.log"
    status=ok
    if [[ "$(cat "$log.status" 2>/dev/null || echo 1)" != 0 ]]; then
        status="FINDING (see $log, inputs in build/fuzz/findings/$h/)"
        failed+=("$h")
        echo "== fuzz $h: finding"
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
