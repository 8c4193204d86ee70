#!/usr/bin/env bash
# Unpacks an archive of 20,000 entries (about 500 MB: half stored random bytes, half deflated
# text, 800 MiB unpacked) with unzip_archive (through `unzip_archive_gen unpack`) and with
# `bsdtar -xf` into an empty folder, as whole processes paired in each round, the archive in the
# page cache. Prints the median wall times, the ratio to bsdtar and the peak memory of each; the
# last line holds unzip_archive's ratio and peak with their targets (at most 1.0 × bsdtar, under
# 64 MB).
#
#   bench/unzip_archive.sh [ROUNDS]        (default 5; BENCH_DIR sets the work folder's parent;
#                                           BENCH_BEFORE the build folder of another tree, whose
#                                           unzip_archive takes its turn too)
set -euo pipefail
rounds="${1:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/common.sh"

cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target unzip_archive_gen >/dev/null
gen="$root/build/default/bench/unzip_archive_gen"

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tolvek-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "Making the archive…" >&2
"$gen" make "$work/pack.zip"
cat "$work/pack.zip" >/dev/null # warm the page cache
echo "archive: $(stat -c %s "$work/pack.zip") bytes" >&2

# Runs one variant as a whole process under GNU time into an empty folder; appends
# "seconds peak_kib" to its file. The previous output is removed and flushed first.
measure() {
    local name="$1"; shift
    rm -rf "$work/out"
    sync
    mkdir "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
    cat "$work/time.txt" >>"$work/$name.times"
}

for round in $(seq "$rounds"); do
    echo "Round $round of $rounds…" >&2
    measure ours "$gen" unpack "$work/pack.zip" "$work/out"
    if [ "$round" = 1 ]; then mv "$work/out" "$work/ours"; fi
    if [ -n "${BENCH_BEFORE:-}" ]; then
        measure before "$BENCH_BEFORE/bench/unzip_archive_gen" unpack "$work/pack.zip" "$work/out"
    fi
    measure bsdtar bsdtar -xf "$work/pack.zip" -C "$work/out"
done
# Both must have unpacked the same tree.
diff -r "$work/ours" "$work/out" >/dev/null || { echo "the two unpacked trees differ" >&2; exit 1; }

variants=(bsdtar ours)
if [ -n "${BENCH_BEFORE:-}" ]; then variants+=(before); fi
echo "rounds: $rounds; every time (s, peak KiB):"
for name in "${variants[@]}"; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")"; done
bsdtar_median=$(cut -d' ' -f1 "$work/bsdtar.times" | median)
printf '%-30s %10s %9s %14s\n' variant "median s" "x bsdtar" "peak RSS MiB"
for name in "${variants[@]}"; do
    m=$(cut -d' ' -f1 "$work/$name.times" | median)
    peak=$(cut -d' ' -f2 "$work/$name.times" | sort -n | tail -1)
    case "$name" in
    bsdtar) label="bsdtar -xf" ;;
    ours) label="unzip_archive" ;;
    before) label="unzip_archive, BENCH_BEFORE" ;;
    esac
    awk -v l="$label" -v m="$m" -v c="$bsdtar_median" -v p="$peak" \
        'BEGIN { printf "%-30s %10.2f %9.2f %14.1f\n", l, m, m / c, p / 1024 }'
done
ours_median=$(cut -d' ' -f1 "$work/ours.times" | median)
ours_peak=$(cut -d' ' -f2 "$work/ours.times" | sort -n | tail -1)
echo "$(ratio_text "unzip_archive / bsdtar -xf" "$ours_median" "$bsdtar_median" 1.0); $(peak_text "unzip_archive" "$ours_peak" 64)"
