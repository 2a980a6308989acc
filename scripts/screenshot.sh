#!/usr/bin/env bash
# Renders docs/screenshot.png: the window after a press on examples/input.txt (Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset app >/dev/null
cmake --build --preset app --target primelist_screenshot
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/input" "$work/runtime"
cp examples/input.txt "$work/input/"
# Qt's runtime folder in the work folder, removed with it, not left in the temporary folder.
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen build/app/primelist_screenshot "$work/input" docs/screenshot.png
echo "wrote docs/screenshot.png"
