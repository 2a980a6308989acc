#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the program need.
# PRIMELIST_FUZZ_PACKAGES=1 adds clang and its sanitizer runtime, PRIMELIST_PACKAGE_TOOLS=1 the
# tools that make and check the Debian package. As root it runs apt-get itself, otherwise through sudo.
# The package manager's output goes to a log in the temporary folder, kept only when a step fails;
# the terminal gets one line a step: what is installed and how much.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libprimesieve-dev libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation fonts-dejavu-core librsvg2-bin
    libxcb1-dev xvfb xauth openbox x11-utils wmctrl
    weston qt6-wayland
    xdotool x11-apps netpbm
    dbus-daemon at-spi2-core libatspi2.0-dev
)
[ "${PRIMELIST_FUZZ_PACKAGES:-0}" = 1 ] && packages+=(clang)
[ "${PRIMELIST_PACKAGE_TOOLS:-0}" = 1 ] && packages+=(dpkg-dev file lintian appstream desktop-file-utils man-db)

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
updated=0
log=

# Runs a package manager command with its output in the log; on a failure, says so with the
# log's last lines.
logged() {
    if ! "$@" >>"$log" 2>&1; then
        echo "setup: '$*' failed; the last lines of its output (all of it in $log):" >&2
        tail -n 20 "$log" >&2
        exit 1
    fi
}

# Installs those of the named packages that are missing.
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ -z "$log" ]; then
        log=$(mktemp "${TMPDIR:-/tmp}/primelist-setup-XXXXXX.log")
    fi
    echo "setup: installing ${#missing[@]} missing package(s) and what they need: ${missing[*]} (the package manager's output goes to $log until it succeeds)"
    if [ "$updated" -eq 0 ]; then
        logged "${as_root[@]}" apt-get update -q
        updated=1
    fi
    logged "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    # apt-get's own count and sizes, e.g. "12 upgraded, 337 newly installed, ..." and "Need to get 250 MB of archives."
    local counts sizes
    counts=$(grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$log" | tail -n 1 || true)
    sizes=$(grep -E '^(Need to get|After this operation)' "$log" | tail -n 2 | tr '\n' ' ' || true)
    counts=${counts%.}
    echo "setup: done: ${counts:-nothing new}${sizes:+; }${sizes% }"
}

install_missing "${packages[@]}"
# libFuzzer and the sanitizers come with the runtime of the clang that is installed.
if [ "${PRIMELIST_FUZZ_PACKAGES:-0}" = 1 ]; then
    install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi
# Every step succeeded: the log goes.
[ -z "$log" ] || rm -f "$log"
