#!/usr/bin/env bash
# Runs a command on a virtual X server with a session bus and a fresh HOME (shared by the
# window benchmarks). The display and the bus are those of the window tests.
set -euo pipefail
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  XDG_DATA_HOME="$root/home/.local/share" XDG_RUNTIME_DIR="$root/run" TOLVEK_HOME="$root/game"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DISPLAY
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- "$@" 2> >(grep -v '^dbus-daemon' >&2)
