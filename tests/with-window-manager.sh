#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb) with openbox managing its windows.
# Usage: with-window-manager.sh WIDTHxHEIGHT COMMAND [ARGS...]
set -euo pipefail
screen=$1
shift

for tool in Xvfb openbox xprop xwininfo wmctrl; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 700 "$work"
server=
manager=
cleanup() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null || true
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(tr -d '\n' <"$work/display")"

HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
manager=$!
# The manager is ready once it has claimed the root window.
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$manager" 2>/dev/null || { cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.05
done

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
"$@"
