#!/usr/bin/env bash
# Builds the host programs and runs the unit on its simulated board, in the
# caller's directory:
#   scripts/run.sh [--jobs N] [tessel options...]
# With no tessel options it runs the example room (examples/hotel_room.room)
# and its console. --jobs sets the build's parallel jobs (default: the
# number of processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# shellcheck source=scripts/jobs.sh
. "$root/scripts/jobs.sh"
jobs="$(nproc)"
case "${1:-}" in
-h | --help)
    echo "usage: scripts/run.sh [--jobs N] [tessel options...]"
    echo "Builds the host programs and runs tessel with the options (tessel --help lists them);"
    echo "with none, the example room and its console."
    echo "  --jobs N   parallel jobs of the build (default: $(nproc))"
    exit 0
    ;;
--jobs | -j)
    jobs="$(job_count run "${2-}")"
    shift 2
    ;;
esac

"$root/scripts/setup.sh" --for run

# Quiet when the build goes well; the whole log when it does not.
log="$(mktemp)"
if ! (cd "$root" && cmake --preset host && cmake --build --preset host -j "$jobs" --target tessel tessel_unit) \
    >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run: the host build failed" >&2
    exit 1
fi
rm -f "$log"

if [ "$#" -eq 0 ]; then
    exec "$root/build/host/tessel" --room "$root/examples/hotel_room.room"
fi
exec "$root/build/host/tessel" "$@"
