#!/usr/bin/env bash
# Unpacks an archive of 20,000 entries (about 500 MB: half stored random bytes, half deflated
# text, 800 MiB unpacked) with unzip_archive (through `unzip_archive_gen unpack`) and with
# `bsdtar -xf` into an empty folder, as whole processes paired in each round, the archive in the
# page cache. Prints the median wall times, the ratio to bsdtar and the peak memory of each.
#
#   bench/unzip_archive.sh [ROUNDS]        (default 5; BENCH_DIR sets the work folder's parent)
set -euo pipefail
rounds="${1:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"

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
    measure bsdtar bsdtar -xf "$work/pack.zip" -C "$work/out"
done
# Both must have unpacked the same tree.
diff -r "$work/ours" "$work/out" >/dev/null || { echo "the two unpacked trees differ" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bsdtar_median=$(cut -d' ' -f1 "$work/bsdtar.times" | median)
printf '%-24s %10s %9s %14s\n' variant "median s" "x bsdtar" "peak RSS MiB"
for name in bsdtar ours; do
    m=$(cut -d' ' -f1 "$work/$name.times" | median)
    peak=$(cut -d' ' -f2 "$work/$name.times" | sort -n | tail -1)
    label="bsdtar -xf"
    [ "$name" = ours ] && label="unzip_archive"
    awk -v l="$label" -v m="$m" -v c="$bsdtar_median" -v p="$peak" \
        'BEGIN { printf "%-24s %10.2f %9.2f %14.1f\n", l, m, m / c, p / 1024 }'
done
echo "targets: unzip_archive at most 1.00 x bsdtar, peak RSS under 64 MiB" >&2
echo "rounds: $rounds; every time (s, peak KiB):" >&2
for name in bsdtar ours; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")" >&2; done
