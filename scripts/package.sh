#!/usr/bin/env bash
# Builds the Debian package build/package/primelist_<version>_<arch>.deb (the package preset),
# with Debian's own hardening flags, and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
PRIMELIST_PACKAGE_TOOLS=1 bash scripts/setup.sh
# The compiler and linker flags every Debian package is built with (hardening included).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# The package ships its program stripped, so no debugging information is made for it (-g).
CXXFLAGS=" $CXXFLAGS "
CXXFLAGS=${CXXFLAGS// -g / }
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"  # CMake reads no CPPFLAGS, where _FORTIFY_SOURCE is
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/primelist_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls build/package/primelist_*.deb
