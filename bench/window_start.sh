#!/usr/bin/env bash
# Time from the start of the launcher to its page's first command call, warm.
#   bench/window_start.sh [RUNS]     RUNS defaults to 20
# Builds the default preset and measures `tolvek` (the real page) and `tolvek-window-test` (the
# tests' page, which calls at once as the real page does with get_info). Target: at most 0.4 s.
set -euo pipefail
runs="${1:-20}"
cd "$(dirname "$0")/.."
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek tolvek-window-test window_gen >/dev/null
for app in build/default/src/shell/tolvek build/default/tests/window/tolvek-window-test; do
  bash bench/window_session.sh build/default/bench/window_gen --start "$runs" "$app" || true
done
