#!/usr/bin/env bash
# The kill loop of the test suite, longer: for each scenario (first install, update, an add-on
# switched on, the same add-on switched off) KILLS runs of the command killed at a random moment,
# at a progress record or at a random moment of the placing and removing, each followed by the
# same command and a prepare to their ends, every completed home compared with one uninterrupted
# run. For people changing the file sync or the prepare run. Prints, per scenario, the runs, the
# kills that landed before the command ended by itself, and the completed homes equal to the
# reference; exits non-zero when any differs.
#
#   bench/kill_loop.sh [KILLS] [SEED]   (defaults 150 per scenario and a seed from the clock)
set -euo pipefail
kills="${1:-150}"
seed="${2:-$(date +%s)}"
root="$(cd "$(dirname "$0")/.." && pwd)"

cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target tolvek_tests tolvek-invoke >/dev/null
echo "kills per scenario: $kills, seed: $seed" >&2
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
TOLVEK_KILL_LOOP_KILLS="$kills" TOLVEK_KILL_LOOP_SEED="$seed" \
    "$root/build/default/tests/tolvek_tests" --gtest_filter='KillLoop.*' >"$log" 2>&1 || status=$?
grep -E '^kill loop|differs|missing|extra|^\[  (PASSED|FAILED)' "$log" || true
exit "$status"
