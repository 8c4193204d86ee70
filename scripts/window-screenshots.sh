#!/usr/bin/env bash
# Takes the page's main states from the launcher's real window, as WebKitGTK draws them, at
# 1040x640 and 900x560, into PNG files for review and prints their folder (default
# build/window-screenshots): the same eight states as scripts/page-screenshots.sh, plus the
# settings page with a drop-down's list open. The window runs on its own virtual X server against
# a demo pack served by nginx (scripts/serve-demo.sh) and a real server-list ping server
# (tests/peers). Builds what it needs with the asan preset (TOLVEK_PRESET names another).
#
#   scripts/window-screenshots.sh [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(realpath -m "${1:-$root/build/window-screenshots}")"
preset="${TOLVEK_PRESET:-asan}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j 4 --target tolvek_window_shots; } \
    >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if [ ! -d "$root/tests/peers/node_modules/minecraft-protocol" ]; then
  (cd "$root/tests/peers" && npm ci --no-audit --no-fund)
fi
mkdir -p "$folder"
# The window's leaks are GTK's and WebKit's own, kept until the process ends.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" TOLVEK_SHOTS_DIR="$folder" \
  "$root/tests/window/run_window_tests.sh" "$root/build/$preset/tests/e2e/tolvek_window_shots" >"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
echo "$folder"
