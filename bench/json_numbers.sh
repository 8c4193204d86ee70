#!/usr/bin/env bash
# Times the strict JSON reader on large texts with and without a number literal that simdjson
# reads otherwise than the grammar means it (-0, an integer beyond 64 bits), side by side:
#   bench/json_numbers.sh [RUNS]     RUNS defaults to 11
# Builds the default preset and runs json_numbers_gen once per case, each in its own process so
# that each peak memory is its own. Target: every rewritten case within 2 × its plain case; the
# last line holds the largest of those ratios.
set -euo pipefail
runs="${1:-11}"
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target json_numbers_gen >/dev/null
gen=build/default/bench/json_numbers_gen
worst_ms=0 worst_plain=1 worst_case=""
for shape in list numbers; do
    plain="$("$gen" "$shape" plain "$runs")"
    echo "$plain"
    plain_ms="$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$plain")"
    for kind in negative-zero huge; do
        line="$("$gen" "$shape" "$kind" "$runs")"
        ms="$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$line")"
        echo "$line; $(python3 -c "print(f'{$ms / $plain_ms:.2f}')") × plain"
        if python3 -c "import sys; sys.exit(0 if $ms / $plain_ms > $worst_ms / $worst_plain else 1)"; then
            worst_ms=$ms worst_plain=$plain_ms worst_case="$shape $kind"
        fi
    done
done
ratio_text "the slowest rewritten case ($worst_case) / its plain case" "$worst_ms" "$worst_plain" 2.0
echo
