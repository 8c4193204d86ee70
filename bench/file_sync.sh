#!/usr/bin/env bash
# The file sync on 5,000 listed files of 1 GiB in all, as whole processes paired in each round:
#  - first sync: `file_sync_gen sync` into an empty home, every file downloaded from nginx on
#    127.0.0.1 and placed, against one `curl -K` process fetching the same addresses one after
#    another into files;
#  - check pass with nothing to do: the same sync again, every file present, managed and in the
#    page cache, against `find … | xargs -P"$(nproc)" -n 50 openssl dgst -sha256` on the files.
# Prints where the last syncs' time went, the same number of state.json saves alone (each a whole
# safe write against the in-place appends), median wall times, and on the last line the ratios
# and the peak memory with their targets: first sync at most 1.0 × curl, check at most
# 0.5 × openssl, peak under 64 MB.
#
#   bench/file_sync.sh [ROUNDS] [COUNT]   (defaults 5 and 5000; BENCH_DIR sets the work folder's
#                                          parent; needs about 3.5 GiB free there; BENCH_BEFORE
#                                          the build folder of another tree, whose sync takes
#                                          its turn too)
set -euo pipefail
rounds="${1:-5}"
count="${2:-5000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/common.sh"

cmake --preset default -DTOLVEK_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target file_sync_gen >/dev/null
gen="$root/build/default/bench/file_sync_gen"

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
echo "Making $count files of 1 GiB in all…" >&2
"$gen" make "$work/www" "$count" 1073741824
chmod -R a+rX "$work/www"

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
    keepalive_requests 100000;
    client_body_temp_path $work/temp;
    proxy_temp_path $work/temp;
    fastcgi_temp_path $work/temp;
    uwsgi_temp_path $work/temp;
    scgi_temp_path $work/temp;
    server {
        listen 127.0.0.1:$port;
        root $work/www/files;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" 2>/dev/null &
    nginx_pid=$!
    base="http://127.0.0.1:$port"
    local probe
    probe="$base/$(head -1 "$work/www/list.txt" | cut -f1)"
    for _ in $(seq 50); do
        if curl -sf -o /dev/null -r 0-0 "$probe"; then return 0; fi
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

# curl's configuration: one url/output pair per file.
while IFS=$'\t' read -r path _ _; do
    printf 'url = "%s/%s"\noutput = "%s/curl-out/%s"\n' "$base" "$path" "$work" "$path"
done <"$work/www/list.txt" >"$work/curl.cfg"

home="$work/home"
game="$home/data/instances/gtnh/.minecraft"
# Runs one variant as a whole process under GNU time; appends "seconds peak_kib" to its file.
measure() {
    local name="$1"; shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" ||
        { cat "$work/$name.err" >&2; exit 1; }
    cat "$work/time.txt" >>"$work/$name.times"
}
fresh() {
    rm -rf "$home" "$work/curl-out"
    sync
}

# Warm nginx's and the page cache's view of the served files.
curl -s --create-dirs -K "$work/curl.cfg" && rm -rf "$work/curl-out"

for round in $(seq "$rounds"); do
    echo "Round $round of $rounds…" >&2
    fresh
    measure curl curl -s --create-dirs -K "$work/curl.cfg"
    fresh
    measure first_sync "$gen" sync "$home" "$work/www/list.txt" "$base"
    cp "$work/first_sync.err" "$work/first_sync.last"
    measure openssl sh -c "find '$game' -type f | xargs -P$(nproc) -n 50 openssl dgst -sha256"
    measure check_sync "$gen" sync "$home" "$work/www/list.txt" "$base"
    if [ -n "${BENCH_BEFORE:-}" ]; then
        fresh
        measure first_before "$BENCH_BEFORE/bench/file_sync_gen" sync "$home" "$work/www/list.txt" "$base"
        measure check_before "$BENCH_BEFORE/bench/file_sync_gen" sync "$home" "$work/www/list.txt" "$base"
    fi
done

variants=(curl first_sync openssl check_sync)
if [ -n "${BENCH_BEFORE:-}" ]; then variants+=(first_before check_before); fi
echo "last first sync:"
cat "$work/first_sync.last"
echo "last check pass:"
cat "$work/check_sync.err"
echo "state.json saves of a first install, alone:"
"$gen" saves "$work/saves" "$count" 2>&1
echo "rounds: $rounds; every time (s, peak KiB):"
for name in "${variants[@]}"; do echo "  $name: $(tr '\n' ' ' <"$work/$name.times")"; done
m() { cut -d' ' -f1 "$work/$1.times" | median; }
peak() { cut -d' ' -f2 "$work/$1.times" | sort -n | tail -1; }
row() {
    awk -v l="$1" -v m="$(m "$2")" -v a="$(m "$3")" -v p="$(peak "$2")" \
        'BEGIN { printf "%-40s %10.3f %10.2f %14.1f\n", l, m, m / a, p / 1024 }'
}
printf '%-40s %10s %10s %14s\n' variant "median s" "x anchor" "peak RSS MiB"
row "curl -K (anchor)" curl curl
row "first sync" first_sync curl
if [ -n "${BENCH_BEFORE:-}" ]; then row "first sync, BENCH_BEFORE" first_before curl; fi
row "xargs openssl dgst (anchor)" openssl openssl
row "check pass, nothing to do" check_sync openssl
if [ -n "${BENCH_BEFORE:-}" ]; then row "check pass, BENCH_BEFORE" check_before openssl; fi
sync_peak=$(printf '%s\n' "$(peak first_sync)" "$(peak check_sync)" | sort -n | tail -1)
echo "$(ratio_text "first sync / curl -K" "$(m first_sync)" "$(m curl)" 1.0); $(ratio_text "check pass / xargs openssl" "$(m check_sync)" "$(m openssl)" 0.5); $(peak_text "sync" "$sync_peak" 64)"
