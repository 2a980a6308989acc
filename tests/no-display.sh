#!/usr/bin/env bash
# The program started where no display can be reached: one line that says what it needs, status 1,
# nothing written; on a platform that needs no display, or with a display it can reach, it starts.
# Usage: no-display.sh PROGRAM
set -uo pipefail
program=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/runtime"
chmod 700 "$work/runtime"
# Each case: a name, the line expected ("" when the program is to keep running), then the
# environment, then, after a "--", the program's arguments. A case that is to keep running is
# watched for two seconds beside the others, in a folder of its own; finish() waits for them.
cases=0
check() {
    local name=$1 expected=$2
    shift 2
    local environment=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    cases=$((cases + 1))
    local case=$work/case$cases
    mkdir "$case" "$case/cwd"
    if [ -z "$expected" ]; then
        run_case "$case" "$name" "$expected" "${environment[@]}" -- "$@" &
    else
        run_case "$case" "$name" "$expected" "${environment[@]}" -- "$@"
    fi
}
run_case() {
    local case=$1 name=$2 expected=$3
    shift 3
    local status environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    (cd "$case/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
        XDG_RUNTIME_DIR="$work/runtime" "${environment[@]}" timeout 2 "$program" "$@" >"$case/out" 2>"$case/err")
    status=$?
    {
        if [ -z "$expected" ]; then
            [ "$status" -eq 124 ] || { echo "FAIL $name: ended with status $status instead of running"; cat "$case/err"; }
        else
            local lines
            lines=$(cat "$case/out" "$case/err")
            if [ "$status" -ne 1 ] || [ "$lines" != "$expected" ]; then
                echo "FAIL $name: status $status (1 expected), printed:"
                printf '%s\n' "$lines"
                echo "expected: $expected"
            fi
        fi
        [ -z "$(ls -A "$case/cwd")" ] || echo "FAIL $name: left files behind: $(ls -A "$case/cwd")"
    } >"$case/result"
    echo "done: $name" >>"$case/result"
}
# Prints each case's result in the order the cases were given, and counts the failures.
finish() {
    wait
    failures=0
    local n
    for n in $(seq "$cases"); do
        cat "$work/case$n/result"
        failures=$((failures + $(grep -c '^FAIL ' "$work/case$n/result")))
    done
}

needs='Primelist needs an X11 or Wayland display to show its window and can reach none'
check "nothing set" "$needs: DISPLAY is unset, WAYLAND_DISPLAY is unset."
check "empty names" "$needs: DISPLAY is unset, WAYLAND_DISPLAY is unset." DISPLAY= WAYLAND_DISPLAY=
check "unreachable names" "$needs: DISPLAY=:65000 cannot be reached, WAYLAND_DISPLAY=wayland-gone cannot be reached." \
    DISPLAY=:65000 WAYLAND_DISPLAY=wayland-gone
check "a Wayland session without its compositor" "$needs: DISPLAY is unset, WAYLAND_DISPLAY is unset." XDG_SESSION_TYPE=wayland
check "X11 asked for, Wayland named" "$needs: DISPLAY is unset, WAYLAND_DISPLAY=wayland-0 is not used with the platform xcb." \
    QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0
check "a socket that is not a compositor's" "$needs: DISPLAY is unset, WAYLAND_DISPLAY=$work/runtime cannot be reached." \
    WAYLAND_DISPLAY="$work/runtime"
check "offscreen needs no display" "" QT_QPA_PLATFORM=offscreen
check "offscreen with options" "" QT_QPA_PLATFORM="offscreen:size=800x600"
# Qt's own arguments, in both its spellings, name the platform and the X11 display it uses.
check "-platform offscreen" "" -- -platform offscreen
check "--platform offscreen" "" -- --platform offscreen
check "-display names the X11 display" "$needs: -display :65000 cannot be reached, WAYLAND_DISPLAY is unset." -- -display :65000
check "--display names the X11 display" "$needs: --display :65000 cannot be reached, WAYLAND_DISPLAY is unset." -- --display :65000
check "-platform xcb -display" "$needs: -display :65000 cannot be reached, WAYLAND_DISPLAY is unset." -- -platform xcb -display :65000
check "the last -platform counts" "" -- -platform xcb --platform offscreen
check "-display without a value" "$needs: DISPLAY is unset, WAYLAND_DISPLAY is unset." -- -display
check "-display as the value of another of Qt's options" "$needs: DISPLAY is unset, WAYLAND_DISPLAY is unset." \
    -- -platformtheme -display :65000
check "-display with the Wayland platform" \
    "$needs: -display :65000 is not used with the platform wayland, WAYLAND_DISPLAY=wayland-gone cannot be reached." \
    WAYLAND_DISPLAY=wayland-gone -- -platform wayland -display :65000
# What the line quotes shows its invisible characters escaped, not sent to the terminal.
check "control characters in DISPLAY" \
    "$needs: DISPLAY=\\u001B[31m:65000\\u0007 cannot be reached, WAYLAND_DISPLAY is unset." DISPLAY=$'\e[31m:65000\a'
check "control characters in WAYLAND_DISPLAY" \
    "$needs: DISPLAY is unset, WAYLAND_DISPLAY=gone\\u0009\\u001B[2J cannot be reached." WAYLAND_DISPLAY=$'gone\t\e[2J'
check "control characters in an argument" "$needs: -display :650\\u000D00 cannot be reached, WAYLAND_DISPLAY is unset." \
    -- -display $':650\r00'
# Run under tests/with-window-manager.sh or tests/with-wayland.sh, the display that is there is
# found with no platform named.
if [ -n "${DISPLAY:-}" ]; then
    check "a reachable X11 display" "" DISPLAY="$DISPLAY"
    check "-display names the reachable display" "" -- -display "$DISPLAY"
    check "--display names the reachable display" "" -- --display "$DISPLAY"
    check "-platform xcb -display names the reachable display" "" -- -platform xcb -display "$DISPLAY"
    # The server is there, the screen is not: the check looks at the screen Qt would use.
    check "a screen the server does not have" "$needs: DISPLAY=${DISPLAY%.*}.5 has no screen 5, WAYLAND_DISPLAY is unset." \
        DISPLAY="${DISPLAY%.*}.5"
    check "-display over a reachable DISPLAY" "$needs: -display :65000 cannot be reached, WAYLAND_DISPLAY is unset." \
        DISPLAY="$DISPLAY" -- -display :65000
fi
[ -n "${WAYLAND_DISPLAY:-}" ] && check "a reachable compositor" "" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"

finish
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
