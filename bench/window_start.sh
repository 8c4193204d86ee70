#!/usr/bin/env bash
# Time from the start of the launcher to its page's first command call, warm, against a bare
# GTK 3 + WebKitGTK 4.1 window whose page posts one message (bench/bare_window.cpp), the two
# taking turns in one run on one X server and session bus.
#   bench/window_start.sh [RUNS]     RUNS defaults to 20
# Measures `tolvek` (the real page) and `tolvek-window-test` (the tests' page, which calls at once
# as the real page does with get_info); with BENCH_BEFORE naming the build folder of another tree
# (its release build), that tree's `tolvek` takes its turn too. Target: tolvek at most 1.1 x the
# bare window. `bench/window_session.sh build/default/bench/window_gen --trace APP` shows where one
# start's time goes.
set -euo pipefail
runs="${1:-20}"
cd "$(dirname "$0")/.."
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek tolvek-window-test window_gen bare_window >/dev/null
apps=(build/default/bench/bare_window build/default/src/shell/tolvek
      build/default/tests/window/tolvek-window-test)
if [ -n "${BENCH_BEFORE:-}" ]; then apps+=("$BENCH_BEFORE/src/shell/tolvek"); fi
bash bench/window_session.sh build/default/bench/window_gen --start "$runs" "${apps[@]}"
