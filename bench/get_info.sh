#!/usr/bin/env bash
# Times get_info as a whole process on a large installation, 20,000 listed game files and 500
# add-ons (about 5.9 MB of manifest.json), every file managed by the state and present on disk,
# against `jq -c '.files|length'` reading the same manifest.json; and on the same installation
# with 2,000 listed files, whose reply is the same, to show whether get_info grows with the list.
# The commands take turns, one run of each after the other, in one run of this script.
#   bench/get_info.sh [RUNS]     RUNS defaults to 50 (after 5 of each to warm up)
# With BENCH_BEFORE naming the build folder of another tree, that tree's tolvek-invoke takes its
# turn too. Then prints the medians of get_info's steps inside one process. Targets (last line):
# at most 0.25 × jq, and at most 1.1 × the home of 2,000 files.
set -euo pipefail
runs="${1:-50}"
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek-invoke get_info_home_gen >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/default/bench/get_info_home_gen "$work/home"
build/default/bench/get_info_home_gen "$work/small" 2000
invoke=build/default/src/tolvek-invoke

for home in home small; do
    answer="$(TOLVEK_HOME="$work/$home" "$invoke" get_info 2>/dev/null || true)"
    [[ "$answer" == '{"home":'* ]] || { echo "tolvek-invoke does not answer get_info on $home" >&2; exit 1; }
    # The two replies differ in the home folder's name alone.
    printf %s "${answer#*,}" >"$work/$home.reply"
done
cmp -s "$work/home.reply" "$work/small.reply" || { echo "the two homes' replies differ" >&2; exit 1; }
reply_bytes=$(wc -c <"$work/home.reply")

python3 - "$runs" "$work" "$invoke" "${BENCH_BEFORE:-}" >"$work/medians.txt" <<'PY'
import os, statistics, subprocess, sys, time
runs, work, invoke, before = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
variants = [
    ("get_info, 20,000 files", [invoke, "get_info"], f"{work}/home"),
    ("jq -c '.files|length' (anchor)", ["jq", "-c", ".files|length", f"{work}/home/manifest.json"], None),
    ("get_info, 2,000 files", [invoke, "get_info"], f"{work}/small"),
]
if before:
    variants.append(("get_info, 20,000 files, BENCH_BEFORE", [f"{before}/src/tolvek-invoke", "get_info"], f"{work}/home"))
    variants.append(("get_info, 2,000 files, BENCH_BEFORE", [f"{before}/src/tolvek-invoke", "get_info"], f"{work}/small"))
times = {name: [] for name, _, _ in variants}
for run in range(runs + 5):
    for name, argv, home in variants:
        env = dict(os.environ)
        if home:
            env["TOLVEK_HOME"] = home
        start = time.perf_counter()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if run >= 5:
            times[name].append(time.perf_counter() - start)
for name, _, _ in variants:
    values = times[name]
    print(f"{name}\t{statistics.median(values) * 1000:.2f}\t{min(values) * 1000:.2f}\t{max(values) * 1000:.2f}")
PY
echo "$runs runs of each, taking turns; reply $reply_bytes bytes, the same for both homes:"
awk -F'\t' '{ printf "  %-40s median %7.1f ms (min %.1f, max %.1f)\n", $1, $2, $3, $4 }' "$work/medians.txt"
TOLVEK_HOME="$work/home" build/default/bench/get_info_home_gen --measure 20 "$work/home"
get() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/medians.txt"; }
echo "$(ratio_text "get_info / jq" "$(get "get_info, 20,000 files")" "$(get "jq -c '.files|length' (anchor)")" 0.25); $(ratio_text "20,000 / 2,000 listed files" "$(get "get_info, 20,000 files")" "$(get "get_info, 2,000 files")" 1.1)"
