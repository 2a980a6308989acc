#!/usr/bin/env bash
# Runs a command with a session bus of its own and the accessibility bus started on it, as a
# desktop session starts them for a screen reader; without dbus-run-session or the bus launcher
# it runs the command as it is (tests that need the bus then skip themselves and say why).
# Usage: with-accessibility-bus.sh COMMAND [ARGS...]
set -euo pipefail
launcher=/usr/libexec/at-spi-bus-launcher
if ! command -v dbus-run-session >/dev/null || [ ! -x "$launcher" ]; then
    exec "$@"
fi
# The launcher lives as long as the session; dbus-run-session ends it with the command.
exec dbus-run-session -- sh -c '"$0" --launch-immediately & exec "$@"' "$launcher" "$@"
