#!/usr/bin/env bash
# Renders docs/screenshot.png as a run shows it: the program on a virtual screen with openbox,
# Button1 pressed on examples/input.txt, the framed window with its completion box.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset app >/dev/null
cmake --build --preset app
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/input.txt "$work/"
root=$PWD
(cd "$work" && "$root/tests/with-window-manager.sh" 1280x1024 bash "$root/scripts/press-on-virtual-screen.sh" \
    "$root/build/app/Primelist" "$root/docs/screenshot.png" window >/dev/null)
echo "wrote docs/screenshot.png"
