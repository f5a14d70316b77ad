#!/usr/bin/env bash
# Builds the host programs and runs the unit on its simulated board, in the
# caller's directory:
#   scripts/run.sh [tessel options...]
# With no options it runs the example room (examples/hotel_room.room) and
# its console.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh"

# Quiet when the build goes well; the whole log when it does not.
log="$(mktemp)"
if ! (cd "$root" && cmake --preset host && cmake --build --preset host -j "$(nproc)" --target tessel tessel_unit) \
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
