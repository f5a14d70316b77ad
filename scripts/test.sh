#!/usr/bin/env bash
# Builds and tests everything: the host build with its tests, then the
# microcontroller image and its footprint. Exits nonzero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
failed=()

scripts/setup.sh

step() {
    local name="$1"
    shift
    echo "== $name"
    if ! "$@"; then
        failed+=("$name")
        return 1
    fi
}

summary=""
if step "host configure" cmake --preset host &&
    step "host build" cmake --build --preset host -j "$jobs"; then
    log="build/host/ctest.log"
    echo "== host tests"
    if ! ctest --preset host -j"$jobs" --schedule-random 2>&1 | tee "$log"; then
        failed+=("host tests")
    fi
    summary="$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)"
    # All module tests in one process in a random order: none may depend on
    # another. TESSEL_SHUFFLE_SEED=<seed> replays an order.
    seed="${TESSEL_SHUFFLE_SEED:-$(((RANDOM * 32768 + RANDOM) % 99999 + 1))}"
    step "module tests shuffled, seed $seed (replay: build/host/module_tests --gtest_shuffle --gtest_random_seed=$seed)" \
        build/host/module_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 || true
fi

if step "arm configure" cmake --preset arm &&
    step "arm build" cmake --build --preset arm -j "$jobs"; then
    step "footprint" scripts/footprint.sh build/arm || true
fi

# The speed and traffic figures, from the optimised build; they print and
# check nothing.
if step "host-release configure" cmake --preset host-release &&
    step "host-release build" cmake --build --preset host-release -j "$jobs" --target board_speed bench_spi_traffic bench_key_latency; then
    step "benchmark: board speed" build/host-release/bench/board_speed || true
    step "benchmark: SPI traffic" build/host-release/bench/bench_spi_traffic || true
    step "benchmark: key latency" build/host-release/bench/bench_key_latency || true
fi

# The fuzz harnesses, a bounded run each (their corpora also replay in the host tests).
step "fuzz" scripts/fuzz.sh --jobs "$jobs" || true

echo "=="
[[ -n "$summary" ]] && echo "host tests: $summary"
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all steps passed"
