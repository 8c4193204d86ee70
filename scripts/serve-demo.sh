#!/usr/bin/env bash
# Serves a demo pack folder with nginx on 127.0.0.1: its own configuration in a temporary folder,
# two free ports (the base address and a mirror of the same folder), no root needed.
#
#   scripts/serve-demo.sh FOLDER                 prints the manifest address, serves until stopped
#                                                (or until its caller ends)
#   scripts/serve-demo.sh FOLDER -- COMMAND...   runs COMMAND while serving, then stops
#
# Printed on the first line of standard output: the manifest address (BASE/manifest.json). The
# command gets DEMO_BASE_URL, DEMO_MIRROR_URL and DEMO_MANIFEST_URL in its environment. The
# folder may still be empty when serving starts: files written later are served as they appear.
# DEMO_RATE_LIMIT, when set, caps each answer's speed (nginx's limit_rate, for example "1m" for
# 1 MiB/s), so that a download lasts long enough to be watched.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FOLDER [-- COMMAND...]" >&2; exit 2; }
folder="$(cd "$1" && pwd)"
shift
if [ $# -gt 0 ]; then
    [ "$1" = "--" ] || { echo "usage: $0 FOLDER [-- COMMAND...]" >&2; exit 2; }
    shift
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvek-nginx.XXXXXX")"
nginx_pid=""
stop() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -p "$work/logs" "$work/temp"

# Started as root, nginx's workers would become "nobody", who may not read a private folder:
# they run as the caller instead. Otherwise the user directive is left out (it would only warn).
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
rate_line=""
if [ -n "${DEMO_RATE_LIMIT:-}" ]; then
    if ! [[ "$DEMO_RATE_LIMIT" =~ ^[0-9]+[km]?$ ]]; then
        echo "DEMO_RATE_LIMIT: not a rate: $DEMO_RATE_LIMIT" >&2
        exit 2
    fi
    rate_line="limit_rate $DEMO_RATE_LIMIT;"
fi

start_nginx() {
    port=$(shuf -i 20000-60000 -n 1)
    mirror_port=$((port + 1))
    cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 512; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    $rate_line
    types { application/json json; application/zip zip jar; }
    default_type application/octet-stream;
    client_body_temp_path $work/temp;
    proxy_temp_path $work/temp;
    fastcgi_temp_path $work/temp;
    uwsgi_temp_path $work/temp;
    scgi_temp_path $work/temp;
    server {
        listen 127.0.0.1:$port;
        listen 127.0.0.1:$mirror_port;
        root $folder;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" 2>/dev/null &
    nginx_pid=$!
    for _ in $(seq 100); do
        # Any answer (404 included) means nginx is listening on both ports.
        if curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$port/" &&
            curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$mirror_port/"; then
            return 0
        fi
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
    return 1
}
for _ in $(seq 10); do start_nginx && break; done
if [ -z "$nginx_pid" ]; then
    echo "nginx did not start:" >&2
    cat "$work/logs/error.log" >&2 2>/dev/null || true
    exit 1
fi

export DEMO_BASE_URL="http://127.0.0.1:$port"
export DEMO_MIRROR_URL="http://127.0.0.1:$mirror_port"
export DEMO_MANIFEST_URL="$DEMO_BASE_URL/manifest.json"
echo "$DEMO_MANIFEST_URL"

if [ $# -gt 0 ]; then
    set +e
    "$@"
    status=$?
    set -e
    exit "$status"
fi
# Serve until stopped (TERM, INT), until nginx ends, or until the caller is gone (so that a
# crashed test leaves no server behind).
parent=$PPID
while kill -0 "$nginx_pid" 2>/dev/null && kill -0 "$parent" 2>/dev/null; do
    sleep 0.2
done
