#!/usr/bin/env bash
# Times get_info as a whole process on a large installation: 20,000 listed game files and 500
# add-ons (about 5 MB of manifest.json), every file managed by the state and present on disk.
#   bench/get_info.sh [RUNS]     RUNS defaults to 50
# Builds the default preset, writes the home into a temporary folder, runs
# `tolvek-invoke get_info` under hyperfine and reports the median; then prints the medians of
# get_info's steps measured inside one process.
set -euo pipefail
runs="${1:-50}"
cd "$(dirname "$0")/.."
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
home="$work/home"
build/default/bench/get_info_home_gen "$home"
export TOLVEK_HOME="$home"
invoke=build/default/src/tolvek-invoke

answer="$("$invoke" get_info 2>/dev/null || true)"
if [[ "$answer" == '{"home":'* ]]; then
    hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/hyperfine.json" "$invoke get_info"
    python3 - "$work/hyperfine.json" "$(printf %s "$answer" | wc -c)" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
print(f"get_info as a process: median {result['median'] * 1000:.1f} ms "
      f"(min {result['min'] * 1000:.1f}, max {result['max'] * 1000:.1f}; reply {sys.argv[2]} bytes; target < 150 ms)")
PY
else
    echo "tolvek-invoke does not answer get_info in this build; only the in-process figures follow."
fi
build/default/bench/get_info_home_gen --measure 20 "$home"
