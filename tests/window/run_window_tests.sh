#!/usr/bin/env bash
# Runs the window tests (the executable given first) on a virtual X server with a session bus,
# with HOME and the XDG folders in a temporary folder that is removed afterwards.
set -euo pipefail
tests="$1"
shift
if ! command -v xvfb-run >/dev/null; then
  if [ -n "${CI:-}" ]; then
    echo "window tests: xvfb-run is missing" >&2
    exit 1
  fi
  echo "window tests: xvfb-run is missing, skipped"
  exit 77
fi
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
  XDG_DATA_HOME="$root/home/.local/share" XDG_STATE_HOME="$root/home/.local/state" \
  XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DISPLAY
# xvfb-run -a takes the first free display from its start number; a random start keeps two runs
# that begin together from picking the same one.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- "$tests" "$@"
