#!/usr/bin/env bash
# Memory of all processes of the launcher (UI, web, network, sandbox helpers) at rest on its
# page: the sum of Pss from /proc/PID/smaps_rollup. Target: at most 220 MB.
#   bench/window_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek tolvek-window-test window_gen >/dev/null
for app in build/default/src/shell/tolvek build/default/tests/window/tolvek-window-test; do
  bash bench/window_session.sh build/default/bench/window_gen --memory "$app" || true
done
