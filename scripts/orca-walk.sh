#!/usr/bin/env bash
# Hears the program as a screen-reader user does: Orca, speaking through speech-dispatcher and
# espeak-ng into a null sound device, on an Xvfb server and accessibility bus of their own, over a
# walk of the memo (lines, words, characters, edits, a run). Prints what Orca says at each step
# (its debug log's "SPEECH OUTPUT" lines). With --check FILE it compares that with FILE, step by
# step, and fails on the first step that differs; it exits 77 (skipped) when Orca is not there.
# Usage: scripts/orca-walk.sh [--check FILE] [PROGRAM]   (needs orca, speech-dispatcher, espeak-ng, xdotool)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inside ]; then
    expected=
    if [ "${1:-}" = --check ]; then
        expected=$(realpath "$2")
        shift 2
    fi
    program=$(realpath "${1:-$here/build/release/Primelist}")
    for tool in orca speech-dispatcher espeak-ng xdotool; do
        command -v "$tool" >/dev/null && continue
        echo "$tool is missing: apt-get install orca speech-dispatcher espeak-ng xdotool" >&2
        [ -n "$expected" ] && exit 77
        exit 1
    done
    if [ -z "$expected" ]; then
        exec "$here/tests/with-window-manager.sh" 1280x1024 "$here/tests/with-accessibility-bus.sh" "$0" --inside "$program"
    fi
    heard=$(mktemp)
    trap 'rm -f "$heard"' EXIT
    "$here/tests/with-window-manager.sh" 1280x1024 "$here/tests/with-accessibility-bus.sh" "$0" --inside "$program" >"$heard"
    # What Orca says while keys come faster than it takes their events (the set-up's typing)
    # depends on its pace, not on the program's: those steps' names are compared, not their speech.
    compared() { awk '/^#/{next} /^== /{started = 1} !started{next} /^== /{setup = /^== \(set-up\)/; print; next} !setup' "$1"; }
    if ! diff -u <(compared "$expected") <(compared "$heard"); then
        echo "Orca did not say what the walk expects at the steps above (- expected, + heard)" >&2
        exit 1
    fi
    echo "Orca said what the walk expects at each of its $(grep -c '^== ' "$expected") steps"
    exit 0
fi
program=$2

work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
    if [ -n "${ORCA_WALK_LOG:-}" ] && [ -n "${log:-}" ]; then cp "$log" "$ORCA_WALK_LOG"; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: no sound card (speech-dispatcher stalls without one, and Orca gives up on
# it after 10 s), espeak-ng as the voice, and Orca's debug log written a line at a time.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME/.config/speech-dispatcher" "$XDG_DATA_HOME/orca" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo 'pcm.!default { type null }' >"$HOME/.asoundrc"
cat >"$HOME/.config/speech-dispatcher/speechd.conf" <<'EOF'
AudioOutputMethod "alsa"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
EOF
cat >"$XDG_DATA_HOME/orca/orca-customizations.py" <<'EOF'
import orca.debug
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
EOF

log=$work/orca.log
: >"$log"
speech() { grep -a 'SPEECH OUTPUT' "$log" | grep -av "SPEECH OUTPUT: ''$" || true; }
# Waits (at most 15 s) until Orca has been quiet for half a second, then prints what it said since
# $mark. Orca writes its debug log all the while it handles an event, even on a loaded machine
# (walks with every core busy showed no pause of a tenth of a second inside a step).
said=0
settle() {
    local last=-1 quiet=0
    for _ in $(seq 150); do
        local now
        now=$(wc -c <"$log")
        if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; last=$now; fi
        [ "$quiet" -ge 5 ] && break
        sleep 0.1
    done
    local lines
    lines=$(speech)
    echo "$lines" | tail -n +"$((said + 1))" | sed -e "s/^.*SPEECH OUTPUT: /    /" -e "s/ *{'established'.*}\$//"
    said=$(echo "$lines" | grep -c . || true)
}
step() {
    echo "== $1"
    shift
    "$@"
    settle
}
# A step of several keys: Orca falls quiet after each, so that what it says of one key (a
# selection that ends, say) never comes after its echo of the next, however slowly it runs.
keys() {
    local chord first=1
    for chord in "$@"; do
        [ "$first" = 1 ] || settle
        first=0
        key "$chord"
    done
}

cd "$work"
printf '1 30\n1 2147483647\n' >input.txt
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$work/program.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --class Primelist | head -1)
orca -d braille --debug-file="$log" >"$work/orca.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    speech | grep -q . && break
    sleep 0.1
done
speech | grep -q . || { echo "Orca did not speak: $(tail -5 "$work/orca.out")" >&2; exit 1; }
settle >/dev/null
xdotool windowactivate --sync "$window"
settle >/dev/null

# Chords as a hand presses them: the modifier down first and up last, with time between, so that
# Orca hears the key with its modifier before the program's answer comes.
key() {
    local chord
    for chord in "$@"; do
        if [[ $chord == *+* ]]; then
            local mods=${chord%+*} mod
            for mod in ${mods//+/ }; do xdotool keydown "$mod"; done
            sleep 0.2
            xdotool key "${chord##*+}"
            sleep 0.3
            for mod in ${mods//+/ }; do xdotool keyup "$mod"; done
        else
            xdotool key "$chord"
        fi
    done
}
step "Tab into the memo" key Tab
type_lines() {
    key ctrl+a
    local first=1
    for line in "$@"; do
        [ "$first" = 1 ] || xdotool key Return
        first=0
        xdotool type --delay 60 "$line"
    done
}
step "(set-up) Select all and type lines" type_lines 11 13 17 1 2 3 $'ab cd e\u0301t\u00e9 \U0001F600b\U0001F600cd' 'Ж-13, їжак'

step "Ctrl+Home" key ctrl+Home
for i in 1 2 3 4 5 6 7; do step "Down $i" key Down; done
step "Up" key Up
step "End" key End
step "Home" key Home
for i in 1 2 3 4 5 6 7 8; do step "Ctrl+Right $i" key ctrl+Right; done
for i in 1 2 3 4; do step "Ctrl+Left $i" key ctrl+Left; done
step "Home again" key Home
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13; do step "Right $i" key Right; done
for i in 1 2 3; do step "Left $i" key Left; done
step "Backspace" key BackSpace
step "Delete" key Delete
step "Type z" key z
step "Undo" key ctrl+z
step "Select the line" keys Home shift+End
step "Copy it, go to the end and paste it" keys ctrl+c End ctrl+v
step "Undo the paste" key ctrl+z
step "Down to the Cyrillic line" key Down
step "Cut it" keys Home shift+End ctrl+x
step "Undo the cut" key ctrl+z
step "Ctrl+Right over it" keys Home ctrl+Right
step "Ctrl+Right again" key ctrl+Right
step "Shift+Left" key shift+Left
step "Left (the selection ends)" key Left
step "Tab to the button" key Tab
step "Press it" key space
step "Close the completion box" key Return
step "Back into the memo" key shift+Tab
step "Ctrl+End" key ctrl+End
step "Up" key Up
step "Ctrl+Left" key ctrl+Left
step "Ctrl+Home" key ctrl+Home
step "Down" key Down
