#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the program need.
# PRIMELIST_FUZZ_PACKAGES=1 adds clang and its sanitizer runtime, PRIMELIST_PACKAGE_TOOLS=1 the
# tools that make and check the Debian package. As root it runs apt-get itself, otherwise through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libprimesieve-dev libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation fonts-dejavu-core librsvg2-bin
    libxcb1-dev xvfb xauth openbox x11-utils wmctrl
    weston qt6-wayland
    xdotool x11-apps netpbm
)
[ "${PRIMELIST_FUZZ_PACKAGES:-0}" = 1 ] && packages+=(clang)
[ "${PRIMELIST_PACKAGE_TOOLS:-0}" = 1 ] && packages+=(dpkg-dev file lintian appstream desktop-file-utils man-db)

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
updated=0

# Installs those of the named packages that are missing.
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if [ "$updated" -eq 0 ]; then
        "${as_root[@]}" apt-get update -qq
        updated=1
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
# libFuzzer and the sanitizers come with the runtime of the clang that is installed.
if [ "${PRIMELIST_FUZZ_PACKAGES:-0}" = 1 ]; then
    install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi
