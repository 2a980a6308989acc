#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the program need.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libprimesieve-dev libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation fonts-dejavu-core librsvg2-bin
    libxcb1-dev xvfb xauth openbox x11-utils wmctrl
)
[ "${PRIMELIST_FUZZ_PACKAGES:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)
[ "${PRIMELIST_PACKAGE_TOOLS:-0}" = 1 ] && packages+=(dpkg-dev file lintian appstream desktop-file-utils)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
