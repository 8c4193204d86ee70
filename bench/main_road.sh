#!/usr/bin/env bash
# The main road at full size: a demo pack of about 1 GiB / 5,000 files served by nginx on
# 127.0.0.1 (scripts/serve-demo.sh), measured as whole processes side by side in each round:
#   - first install: `tolvek-invoke prepare` into an empty home, against one sequential curl
#     fetch of the same addresses (`curl -K`) plus `bsdtar -xf` of the three archives;
#   - nothing to do: `tolvek-invoke prepare` again, against
#     `xargs -P"$(nproc)" openssl dgst -sha256` over the instance's listed files;
#   - peak RSS of tolvek-invoke during the first install.
# Prints median times and on the last line the ratios and the peak RSS with their targets: first
# install at most 1.0 × its anchor, nothing to do at most 0.5 × its anchor, peak under 64 MB.
# Needs about 4 GiB free under /tmp (or BENCH_DIR). With BENCH_BEFORE naming the build folder of
# another tree, that tree's tolvek-invoke takes its turn too.
#
#   bench/main_road.sh [ROUNDS] [SIZE_MB] [FILES]        (default 3 1024 5000)
set -euo pipefail
rounds="${1:-3}"
size_mb="${2:-1024}"
files="${3:-5000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/common.sh"
build="$root/build/default"
invoke="$build/src/tolvek-invoke"

cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target tolvek-invoke tolvek-demo-pack main_road_gen >/dev/null

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tolvek-bench.XXXXXX")"
mkdir -p "$work/pack"
"$root/scripts/serve-demo.sh" "$work/pack" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
cleanup() {
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
until [ -s "$work/serve.out" ]; do
    kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
    sleep 0.05
done
manifest_url="$(head -n 1 "$work/serve.out")"
base="${manifest_url%/manifest.json}"
mirror="http://127.0.0.1:$((${base##*:} + 1))"

echo "Making a pack of $size_mb MiB, $files files…" >&2
"$build/tools/tolvek-demo-pack" "$work/pack" "$base" --mirror "$mirror" \
    --size-mb "$size_mb" --files "$files" >/dev/null
"$build/bench/main_road_gen" curl-config "$work/pack/manifest.json" "$work/curl" >"$work/curl.cfg"
home="$work/home"
export TOLVEK_HOME="$home" TOLVEK_MANIFEST="$manifest_url"
export no_proxy="127.0.0.1" NO_PROXY="127.0.0.1"
unset TOLVEK_PRISM_EXE

cat >"$work/anchor_install.sh" <<SCRIPT
rm -rf "$work/curl" "$work/x" && mkdir -p "$work/curl" "$work/x"
curl -s --noproxy '*' -K "$work/curl.cfg"
for a in "$work"/pack/archives/*.zip; do bsdtar -xf "\$a" -C "$work/x"; done
SCRIPT
cat >"$work/anchor_hash.sh" <<SCRIPT
"$build/bench/main_road_gen" listed-files "$work/pack/manifest.json" "$home" |
    xargs -0 -P"$(nproc)" -n 64 openssl dgst -sha256 >/dev/null
SCRIPT

# One variant as a whole process under GNU time (for its peak memory), timed to the microsecond
# (GNU time's own figure has 10 ms steps, too coarse for a run with nothing to do); appends
# "seconds peak_kib" to its file.
measure() {
    local name="$1"; shift
    sync
    local start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
        echo "$name failed:" >&2; tail -5 "$work/out.txt" "$work/err.txt" >&2; exit 1
    fi
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 )) $(cat "$work/time.txt")" |
        awk '{ printf "%.6f %s\n", $1 / 1e6, $2 }' >>"$work/$name.times"
}

cat "$work"/pack/archives/*.zip >/dev/null # the served files in the page cache
for round in $(seq "$rounds"); do
    echo "Round $round of $rounds…" >&2
    rm -rf "$home"
    measure install "$invoke" prepare
    measure anchor_install bash "$work/anchor_install.sh"
    measure nothing "$invoke" prepare
    measure anchor_hash bash "$work/anchor_hash.sh"
    if [ -n "${BENCH_BEFORE:-}" ]; then
        rm -rf "$home"
        measure install_before "$BENCH_BEFORE/src/tolvek-invoke" prepare
        measure nothing_before "$BENCH_BEFORE/src/tolvek-invoke" prepare
    fi
done

variants=(install anchor_install nothing anchor_hash)
if [ -n "${BENCH_BEFORE:-}" ]; then variants+=(install_before nothing_before); fi
echo "rounds: $rounds; every time (s, peak KiB):"
for name in "${variants[@]}"; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")"; done
m() { cut -d' ' -f1 "$work/$1.times" | median; }
peak=$(cut -d' ' -f2 "$work/install.times" | sort -n | tail -1)
printf '%-50s %10s\n' measure "median s"
printf '%-50s %10.3f\n' "prepare, first install" "$(m install)"
if [ -n "${BENCH_BEFORE:-}" ]; then printf '%-50s %10.3f\n' "prepare, first install, BENCH_BEFORE" "$(m install_before)"; fi
printf '%-50s %10.3f\n' "curl -K + bsdtar -xf of the three archives" "$(m anchor_install)"
printf '%-50s %10.3f\n' "prepare, nothing to do" "$(m nothing)"
if [ -n "${BENCH_BEFORE:-}" ]; then printf '%-50s %10.3f\n' "prepare, nothing to do, BENCH_BEFORE" "$(m nothing_before)"; fi
printf '%-50s %10.3f\n' "xargs -P$(nproc) openssl dgst -sha256" "$(m anchor_hash)"
echo "$(ratio_text "first install / curl -K + bsdtar" "$(m install)" "$(m anchor_install)" 1.0); $(ratio_text "nothing to do / xargs openssl" "$(m nothing)" "$(m anchor_hash)" 0.5); $(peak_text "first install" "$peak" 64)"
