#!/usr/bin/env bash
# Downloads a 1 GiB file from nginx on 127.0.0.1 with `curl -s -o`, with curl followed by
# sha256sum, and with fetch_file (which verifies the checksum itself), as whole processes, paired
# in each round. Reports the median wall time, the ratio to curl alone, and peak memory; the last
# line holds fetch_file's ratio and peak with their targets (at most 1.0 × curl alone, under
# 64 MB).
#
#   bench/fetch_file_1gib.sh [ROUNDS]        (default 5; BENCH_DIR sets the work folder's parent;
#                                             BENCH_BEFORE the build folder of another tree,
#                                             whose fetch_file takes its turn too)
set -euo pipefail
rounds="${1:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/common.sh"

cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target fetch_file_gen >/dev/null
gen="$root/build/default/bench/fetch_file_gen"
variants=(curl curl_sha fetch_file)
if [ -n "${BENCH_BEFORE:-}" ]; then variants+=(before); fi

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tolvek-bench.XXXXXX")"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs" "$work/temp"
# nginx's workers may run as another user (nobody, when started as root): let them read.
chmod 755 "$work" "$work/www"
echo "Making a 1 GiB file…" >&2
head -c 1073741824 /dev/urandom >"$work/www/big.bin"
size=$(stat -c %s "$work/www/big.bin")
sha=$(openssl dgst -sha256 -r "$work/www/big.bin" | cut -d' ' -f1)

# Starts nginx on a free port of 127.0.0.1 with its own configuration (never the system service).
start_nginx() {
    port=$(shuf -i 20000-60000 -n 1)
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/temp;
    proxy_temp_path $work/temp;
    fastcgi_temp_path $work/temp;
    uwsgi_temp_path $work/temp;
    scgi_temp_path $work/temp;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" 2>/dev/null &
    nginx_pid=$!
    url="http://127.0.0.1:$port/big.bin"
    for _ in $(seq 50); do
        if curl -sf -o /dev/null -r 0-0 "$url"; then return 0; fi
        if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
    return 1
}
for _ in 1 2 3 4 5; do start_nginx && break; done
[ -n "$nginx_pid" ] || { echo "nginx did not start" >&2; exit 1; }
curl -sf -o /dev/null "$url" # warm the page cache

out="$work/out.bin"
home="$work/home"
# Runs one variant as a whole process under GNU time (for its peak memory), timed to the
# microsecond; appends "seconds peak_kib" to its file.
measure() {
    local name="$1"; shift
    rm -rf "$out" "$home"
    sync
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 )) $(cat "$work/time.txt")" |
        awk '{ printf "%.6f %s\n", $1 / 1e6, $2 }' >>"$work/$name.times"
}

for round in $(seq "$rounds"); do
    echo "Round $round of $rounds…" >&2
    measure curl curl -s -o "$out" "$url"
    measure curl_sha sh -c "curl -s -o '$out' '$url' && sha256sum '$out'"
    measure fetch_file "$gen" "$home" "$url" "$sha" "$size"
    if [ -n "${BENCH_BEFORE:-}" ]; then
        measure before "$BENCH_BEFORE/bench/fetch_file_gen" "$home" "$url" "$sha" "$size"
    fi
done

echo "rounds: $rounds; every time (s, peak KiB):"
for name in "${variants[@]}"; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")"; done
curl_median=$(cut -d' ' -f1 "$work/curl.times" | median)
printf '%-30s %10s %8s %14s\n' variant "median s" "x curl" "peak RSS MiB"
for name in "${variants[@]}"; do
    m=$(cut -d' ' -f1 "$work/$name.times" | median)
    peak=$(cut -d' ' -f2 "$work/$name.times" | sort -n | tail -1)
    case "$name" in
    curl) label="curl -s -o" ;;
    curl_sha) label="curl -s -o + sha256sum" ;;
    before) label="fetch_file, BENCH_BEFORE" ;;
    *) label="$name" ;;
    esac
    awk -v l="$label" -v m="$m" -v c="$curl_median" -v p="$peak" \
        'BEGIN { printf "%-30s %10.2f %8.2f %14.1f\n", l, m, m / c, p / 1024 }'
done
fetch_median=$(cut -d' ' -f1 "$work/fetch_file.times" | median)
fetch_peak=$(cut -d' ' -f2 "$work/fetch_file.times" | sort -n | tail -1)
echo "$(ratio_text "fetch_file / curl -s -o" "$fetch_median" "$curl_median" 1.0); $(peak_text "fetch_file" "$fetch_peak" 64)"
