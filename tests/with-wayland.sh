#!/usr/bin/env bash
# Runs a command as a client of a Wayland compositor of its own (weston, headless) on Qt's Wayland platform.
# Usage: with-wayland.sh WIDTHxHEIGHT COMMAND [ARGS...]
set -euo pipefail
screen=$1
shift

command -v weston >/dev/null || { echo "weston is missing: run scripts/setup.sh" >&2; exit 1; }
compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
    { echo "Qt's Wayland platform is missing (qt6-wayland): run scripts/setup.sh" >&2; exit 1; }

# A runtime folder of its own holds the compositor's socket, so parallel tests never collide;
# in /tmp whatever TMPDIR says, as a socket's path must stay short.
work=$(mktemp -d /tmp/primelist-wayland.XXXXXX)
chmod 700 "$work"
compositor=
cleanup() {
    [ -n "$compositor" ] && kill "$compositor" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work
weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 --no-config \
    --width="${screen%x*}" --height="${screen#*x}" >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 200); do
    [ -S "$work/wayland-test" ] && break
    kill -0 "$compositor" 2>/dev/null || { cat "$work/weston.log" >&2; exit 1; }
    sleep 0.05
done
[ -S "$work/wayland-test" ] || { echo "weston did not open its socket" >&2; cat "$work/weston.log" >&2; exit 1; }

unset DISPLAY
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland
# A headless weston has no seat, and Qt 6.4's Wayland input context then reaches for a keyboard
# that is not there when a focused window hides; the client-side input context needs none.
export QT_IM_MODULE=${QT_IM_MODULE:-compose}

# Qt 6.4's Wayland client frees a buffer from two threads at once now and then (a race fixed in
# later Qt), and libwayland then aborts with this assertion. That one crash, and only it, is
# taken as the platform's and the command is run once more; any other failure stands.
race="wl_proxy_unref: Assertion \`proxy->refcount > 0' failed"
for attempt in 1 2; do
    status=0
    "$@" 2>&1 | tee "$work/output.log" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] || ! grep -qF "$race" "$work/output.log"; then
        exit "$status"
    fi
    echo "with-wayland.sh: the command met Qt's Wayland buffer race; running it once more" >&2
done
