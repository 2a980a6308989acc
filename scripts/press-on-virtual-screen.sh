#!/usr/bin/env bash
# On the X display in DISPLAY: starts PROGRAM in the current folder, presses Button1 with the mouse,
# waits for the completion box, saves a screenshot to PICTURE.png (the screen, or with "window"
# the window's frame alone, with the box on it), prints output.txt and the picture's path, then
# dismisses the box and closes the window as a user would.
# Usage: press-on-virtual-screen.sh PROGRAM PICTURE.png [window]
set -euo pipefail
program=$1
picture=$2
only_window=${3:-}
for tool in xdotool xwd xwdtopnm pnmtopng pnmcut wmctrl; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

# Prints the id of the first visible window whose title matches, waiting up to 20 s for it.
window_named() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$pid" 2>/dev/null || { echo "Primelist ended before its window '$1' showed" >&2; return 1; }
        sleep 0.1
    done
    echo "no window '$1' showed within 20 s" >&2
    return 1
}

rm -f output.txt
work=$(mktemp -d)
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

form=$(window_named '^Form1$')
sleep 0.5  # the window settles in its frame before it is clicked
# Button1 lies at (80, 232) in the window, 75 by 25 pixels: a click in its middle.
xdotool mousemove --window "$form" 117 244 click 1
box=$(window_named '^Primelist$')
sleep 0.5  # the box is centred and painted
# The screen, with the box's own image laid over its place: read from the screen as a whole,
# Xvfb gives a box that is up during the button's handler as black.
xwd -root -silent | xwdtopnm >"$work/screen.pnm" 2>/dev/null
xwd -id "$box" -silent | xwdtopnm >"$work/box.pnm" 2>/dev/null
read -r x y < <(xwininfo -id "$box" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
pnmpaste "$work/box.pnm" "$x" "$y" "$work/screen.pnm" >"$work/shot.pnm" 2>/dev/null
if [ "$only_window" = window ]; then
    # The window's outer frame: its client area grown by the frame extents the manager announced.
    read -r x y w h < <(xwininfo -id "$form" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    read -r left right top bottom < <(xprop -id "$form" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
    pnmcut -left $((x - left)) -top $((y - top)) -width $((w + left + right)) -height $((h + top + bottom)) \
        "$work/shot.pnm" >"$work/cut.pnm"
    mv "$work/cut.pnm" "$work/shot.pnm"
fi
pnmtopng "$work/shot.pnm" >"$picture" 2>/dev/null

echo "== output.txt, written by Primelist in $PWD:"
cat output.txt
echo "== screenshot of the window with its box: $picture"

wmctrl -c Primelist
wmctrl -c Form1
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
wait "$pid"
