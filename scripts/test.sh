#!/usr/bin/env bash
# Builds and tests everything: the host build with its tests, the
# microcontroller image and its footprint, the benchmarks and a bounded fuzz
# run. Exits nonzero on any failure.
#
# The host build and its tests run in front, on every core; the other builds
# (arm, host-release, fuzz) run meanwhile at a low priority on what the tests
# leave, with their output kept and printed, each with its time, once the
# host tests are through. Then the fuzz harnesses, the footprint and the
# benchmarks run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/jobs.sh
. scripts/jobs.sh
jobs="$(nproc)"
while (($#)); do
    case "$1" in
    -h | --help)
        echo "usage: scripts/test.sh [--jobs N]"
        echo "Builds everything and runs every test, the benchmarks, the footprint and a short fuzz run."
        echo "  --jobs N   parallel jobs of the builds and the tests (default: $(nproc))"
        exit 0
        ;;
    -j | --jobs)
        jobs="$(job_count test "${2-}")"
        shift 2
        ;;
    *)
        echo "test: unknown argument '$1' (scripts/test.sh --help)" >&2
        exit 2
        ;;
    esac
done
failed=()
logs=build/ci
t_start=$SECONDS

scripts/setup.sh
rm -rf "$logs"
# An early end (a failed command, a signal) takes the background steps with it.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
mkdir -p "$logs"

step() {
    local name="$1" t0=$SECONDS
    shift
    echo "== $name"
    if ! "$@"; then
        failed+=("$name")
        echo "== $name: FAILED ($((SECONDS - t0)) s)"
        return 1
    fi
    echo "== $name: $((SECONDS - t0)) s"
}

# A step whose output goes to build/ci/<id>.log, with its name, time and
# status beside it, for report to print; returns its status.
logged() {
    local id="$1" name="$2" t0=$SECONDS status=0
    shift 2
    echo "$name" >"$logs/$id.name"
    "$@" >"$logs/$id.log" 2>&1 || status=$?
    echo $((SECONDS - t0)) >"$logs/$id.time"
    echo "$status" >"$logs/$id.status"
    return "$status"
}

# Prints a logged step (nothing if it never ran, after a failed step it
# needed) and counts it as failed when it failed.
report() {
    local id="$1"
    [[ -f "$logs/$id.status" ]] || return 0
    local name status
    name="$(cat "$logs/$id.name")"
    status="$(cat "$logs/$id.status")"
    echo "== $name"
    cat "$logs/$id.log"
    if [[ "$status" != 0 ]]; then
        failed+=("$name")
        echo "== $name: FAILED ($(cat "$logs/$id.time") s)"
        return 0
    fi
    echo "== $name: $(cat "$logs/$id.time") s"
}

# The builds the host tests do not need, one after the other at a low
# priority, half the cores each (the host build and tests come first).
background_builds() {
    local j=$(((jobs + 1) / 2))
    logged arm_configure "arm configure" nice cmake --preset arm &&
        logged arm_build "arm build" nice cmake --build --preset arm -j "$j" || true
    logged release_configure "host-release configure" nice cmake --preset host-release &&
        logged release_build "host-release build" nice cmake --build --preset host-release -j "$j" \
            --target board_speed bench_spi_traffic bench_key_latency || true
    logged fuzz_configure "fuzz configure" nice cmake --preset fuzz &&
        logged fuzz_build "fuzz build" nice cmake --build --preset fuzz -j "$j" || true
}
background_builds &
builds_pid=$!

summary=""
if step "host configure" cmake --preset host &&
    step "host build" cmake --build --preset host -j "$jobs"; then
    log="build/host/ctest.log"
    # All module tests in one process in a random order: none may depend on
    # another. TESSEL_SHUFFLE_SEED=<seed> replays an order. One core, beside
    # ctest on the others.
    seed="${TESSEL_SHUFFLE_SEED:-$(((RANDOM * 32768 + RANDOM) % 99999 + 1))}"
    logged shuffled "module tests shuffled, seed $seed (replay: build/host/module_tests --gtest_shuffle --gtest_random_seed=$seed)" \
        build/host/module_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 &
    shuffled_pid=$!
    echo "== host tests"
    t0=$SECONDS
    if ! ctest --preset host -j"$jobs" --schedule-random 2>&1 | tee "$log"; then
        failed+=("host tests")
    fi
    echo "== host tests: $((SECONDS - t0)) s"
    summary="$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)"
    wait "$shuffled_pid" || true
    report shuffled
fi

wait "$builds_pid" || true
for id in arm_configure arm_build release_configure release_build fuzz_configure fuzz_build; do
    report "$id"
done

# The benchmarks' figures, from the optimised build; they print and check
# nothing. Board seconds per wall second first, on a quiet machine; the
# others count in board time, so they run beside the fuzz harnesses (a
# bounded run each; their corpora also replay in the host tests) and the
# footprint.
release_ok=0
[[ "$(cat "$logs/release_build.status" 2>/dev/null)" == 0 ]] && release_ok=1
((release_ok)) && { step "benchmark: board speed" build/host-release/bench/board_speed || true; }
fuzz_pid=""
if [[ "$(cat "$logs/fuzz_build.status" 2>/dev/null)" == 0 ]]; then
    logged fuzz "fuzz" scripts/fuzz.sh --jobs "$jobs" &
    fuzz_pid=$!
fi
if [[ "$(cat "$logs/arm_build.status" 2>/dev/null)" == 0 ]]; then
    logged footprint "footprint" scripts/footprint.sh build/arm || true
    report footprint
fi
if ((release_ok)); then
    step "benchmark: SPI traffic" build/host-release/bench/bench_spi_traffic || true
    step "benchmark: key latency" build/host-release/bench/bench_key_latency || true
fi
if [[ -n "$fuzz_pid" ]]; then
    wait "$fuzz_pid" || true
    report fuzz
fi

echo "=="
[[ -n "$summary" ]] && echo "host tests: $summary"
echo "all steps: $((SECONDS - t_start)) s"
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all steps passed"
