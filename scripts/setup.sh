#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, with
# apt-get, and nothing when all of it is there already.
#   scripts/setup.sh              everything: builds, tests, cross build, fuzzing
#   scripts/setup.sh --for run    only what building and running the host programs needs
set -euo pipefail

usage() {
    echo "usage: scripts/setup.sh [--for run|test]"
    echo "  --for run    install only what building and running the host programs needs"
    echo "  --for test   install everything the builds and the tests need (the default)"
}
purpose=test
while (($#)); do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    --for)
        if (($# < 2)) || [[ "$2" != run && "$2" != test ]]; then
            echo "setup: --for takes run or test" >&2
            exit 2
        fi
        purpose="$2"
        shift 2
        ;;
    *) echo "setup: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

# Debian package, and the command that shows it is there ("-": none).
# Building and running the host programs.
RUN_PACKAGES=(
    "cmake cmake"
    "g++ g++"
    "make make"
    "libedit-dev -"  # line editing for tessel --room's console (BSD licence)
)
# The tests, the cross build and the fuzz harnesses.
PACKAGES=(
    "libgtest-dev -"
    "gcc-arm-none-eabi arm-none-eabi-gcc"
    "libnewlib-arm-none-eabi -"
    "libstdc++-arm-none-eabi-newlib -"
    "python3 python3"
    "clang clang++"
    "libclang-rt-14-dev -"
)
# Peers the tests talk to.
TEST_PEERS=(
    "dnsmasq-base dnsmasq"  # the resolver of the real-peer DNS tests (the binary only, no service)
    "tftpd-hpa in.tftpd"    # the log server of the real-peer upload test (run in the foreground, no service)
    "tftp-hpa tftp"         # the TFTP client of the real-peer download tests
)

installed() {
    local pkg="$1" cmd="$2"
    if command -v dpkg-query >/dev/null 2>&1 &&
        [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" == "install ok installed" ]]; then
        return 0
    fi
    [[ "$cmd" != "-" ]] && command -v "$cmd" >/dev/null 2>&1
}

missing=()
wanted=("${RUN_PACKAGES[@]}")
[[ "$purpose" == test ]] && wanted+=("${PACKAGES[@]}" "${TEST_PEERS[@]}")
for entry in "${wanted[@]}"; do
    read -r pkg cmd <<<"$entry"
    installed "$pkg" "${cmd:--}" || missing+=("$pkg")
done
((${#missing[@]} == 0)) && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: missing ${missing[*]}, and apt-get is not available to install them" >&2
    exit 1
fi
sudo=()
if [[ "$(id -u)" -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "setup: missing ${missing[*]}; run as root or install sudo" >&2
        exit 1
    fi
    sudo=(sudo -n)
    [[ -t 0 ]] && sudo=(sudo)
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
log="$(mktemp)"
# No package may start its service (tftpd-hpa would take port 69 on every
# address): the tests run the peers themselves.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' | ${sudo[@]+"${sudo[@]}"} tee "$policy" >/dev/null &&
        ${sudo[@]+"${sudo[@]}"} chmod 755 "$policy" && made_policy=1
fi
trap 'rm -f "$log"; ((made_policy)) && ${sudo[@]+"${sudo[@]}"} rm -f "$policy"' EXIT
if ! { ${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    ${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"; } >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    echo "setup: installing ${missing[*]} failed" >&2
    exit 1
fi
