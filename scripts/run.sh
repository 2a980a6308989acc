#!/usr/bin/env bash
# Builds the program with all that installing it needs and opens its window in examples/, where a
# sample input.txt waits. Where no display can be reached it shows the program at work on a
# private virtual screen instead: Button1 pressed, the output.txt written and a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset app >/dev/null
cmake --build --preset app
program=$PWD/build/app/Primelist
said=$PWD/build/app/said.txt
picture=$PWD/build/app/run.png
cd examples

# The program itself tells whether it can reach a display.
# The program's own errors still reach the terminal as they come.
set +e
{ "$program" 2>&1 1>&3 3>&- | tee "$said" >&2; } 3>&1
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 1 ] && grep -q 'needs an X11 or Wayland display' "$said"; then
    echo "No display can be reached here: Primelist runs on a virtual screen of its own (Xvfb), where Button1 is pressed for you."
    exec ../tests/with-window-manager.sh 1280x1024 bash ../scripts/press-on-virtual-screen.sh "$program" "$picture"
fi
exit "$status"
