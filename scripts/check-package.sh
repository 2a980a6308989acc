#!/usr/bin/env bash
# Checks the Debian package the way the distribution checks packages: lintian, the desktop entry
# and the AppStream metadata; then installs it with apt-get, starts the installed program, makes
# sure every file the package lists exists, and removes it again. Runs apt-get as root, or else through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash scripts/package.sh | tail -n 1)
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

# What the checks unpack, and lintian's own temporary files (which it leaves behind), go to a
# folder of this script's, removed however it ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== lintian $deb"
# No errors and no warnings; informational tags are printed but pass.
set +e
tags=$(TMPDIR=$scratch lintian --fail-on error,warning -I "$deb" 2>&1)
status=$?
set -e
grep -v 'running with root privileges' <<<"$tags" || true
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }

echo "== metadata"
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate --warn-kde "$unpacked"/usr/share/applications/*.desktop
hints=$(desktop-file-validate "$unpacked"/usr/share/applications/*.desktop 2>&1 || true)
[ -z "$hints" ] || { echo "desktop-file-validate: $hints"; exit 1; }
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

echo "== install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
missing=0
while IFS= read -r path; do
    [ -e "$path" ] || { echo "listed but missing: $path"; missing=1; }
done < <(dpkg -L primelist)
[ "$missing" -eq 0 ]
# The installed program starts and keeps running until it is stopped.
work=$(mktemp -d)
set +e
(cd "$work" && XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/Primelist)
status=$?
set -e
rm -rf "$work"
[ "$status" -eq 124 ] || { echo "Primelist ended with $status instead of running"; exit 1; }
# The manual page reads without a troff warning in the C locale too, the message spelled out.
page=$(LC_ALL=C MANWIDTH=80 man --warnings -l /usr/share/man/man1/Primelist.1.gz 2>&1)
grep -q 'Perevirte fajl output.txt' <<<"$page" || { echo "the manual page lacks the message in the C locale"; exit 1; }
if grep -q 'warning' <<<"$page"; then echo "the manual page warns in the C locale:"; grep warning <<<"$page"; exit 1; fi

echo "== remove"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq primelist >/dev/null
if dpkg-query -W -f='${Status}' primelist 2>/dev/null | grep -q 'installed'; then
    echo "primelist is still installed"
    exit 1
fi
[ ! -e /usr/bin/Primelist ] || { echo "/usr/bin/Primelist is left behind"; exit 1; }
echo "package checks passed: $deb"
