#!/usr/bin/env bash
# Renders docs/screenshot.png: the window after a press on examples/input.txt (Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset app >/dev/null
cmake --build --preset app --target primelist_screenshot
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/input.txt "$work/"
QT_QPA_PLATFORM=offscreen build/app/primelist_screenshot "$work" docs/screenshot.png
echo "wrote docs/screenshot.png"
