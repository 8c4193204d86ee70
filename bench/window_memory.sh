#!/usr/bin/env bash
# Memory of all processes of the launcher (UI, web, network, sandbox helpers) at rest on its
# page, the sum of Pss from /proc/PID/smaps_rollup, against a bare GTK 3 + WebKitGTK 4.1 window
# whose page posts one message (bench/bare_window.cpp), taking turns in one run.
#   bench/window_memory.sh [RUNS]     RUNS defaults to 3
# With BENCH_BEFORE naming the build folder of another tree, that tree's `tolvek` takes its turn
# too. Target: tolvek not above the bare window.
set -euo pipefail
runs="${1:-3}"
cd "$(dirname "$0")/.."
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek window_gen bare_window >/dev/null
apps=(build/default/bench/bare_window build/default/src/shell/tolvek)
if [ -n "${BENCH_BEFORE:-}" ]; then apps+=("$BENCH_BEFORE/src/shell/tolvek"); fi
bash bench/window_session.sh build/default/bench/window_gen --memory "$runs" "${apps[@]}"
