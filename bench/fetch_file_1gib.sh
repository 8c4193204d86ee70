#!/usr/bin/env bash
# Downloads a 1 GiB file from nginx on 127.0.0.1 with `curl -s -o`, with curl followed by
# sha256sum, and with fetch_file (which verifies the checksum itself), as whole processes, paired
# in each round. Reports the median wall time, the ratio to curl alone, and peak memory.
#
#   bench/fetch_file_1gib.sh [ROUNDS]        (default 5; BENCH_DIR sets the work folder's parent)
set -euo pipefail
rounds="${1:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"

cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target fetch_file_gen >/dev/null
gen="$root/build/default/bench/fetch_file_gen"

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
# Runs one variant as a whole process under GNU time; appends "seconds peak_kib" to its file.
measure() {
    local name="$1"; shift
    rm -rf "$out" "$home"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
    cat "$work/time.txt" >>"$work/$name.times"
}

for round in $(seq "$rounds"); do
    echo "Round $round of $rounds…" >&2
    measure curl curl -s -o "$out" "$url"
    measure curl_sha sh -c "curl -s -o '$out' '$url' && sha256sum '$out'"
    measure fetch_file "$gen" "$home" "$url" "$sha" "$size"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
curl_median=$(cut -d' ' -f1 "$work/curl.times" | median)
printf '%-24s %10s %8s %14s\n' variant "median s" "x curl" "peak RSS MiB"
for name in curl curl_sha fetch_file; do
    m=$(cut -d' ' -f1 "$work/$name.times" | median)
    peak=$(cut -d' ' -f2 "$work/$name.times" | sort -n | tail -1)
    label="$name"
    [ "$name" = curl ] && label="curl -o"
    [ "$name" = curl_sha ] && label="curl -o + sha256sum"
    awk -v l="$label" -v m="$m" -v c="$curl_median" -v p="$peak" \
        'BEGIN { printf "%-24s %10.2f %8.2f %14.1f\n", l, m, m / c, p / 1024 }'
done
echo "rounds: $rounds; every time (s, peak KiB):" >&2
for name in curl curl_sha fetch_file; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")" >&2; done
