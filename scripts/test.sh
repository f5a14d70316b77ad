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
    if ! ctest --preset host -j"$jobs" 2>&1 | tee "$log"; then
        failed+=("host tests")
    fi
    summary="$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)"
fi

if step "arm configure" cmake --preset arm &&
    step "arm build" cmake --build --preset arm -j "$jobs"; then
    step "footprint" scripts/footprint.sh build/arm || true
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
