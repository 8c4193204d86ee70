#!/usr/bin/env bash
# Builds the launcher, makes a demo pack, serves it with nginx on 127.0.0.1 beside a game server
# that answers the server-list ping, and runs the launcher against it. See usage below.
set -euo pipefail
# The pack's GTNH version, which the game server reports too, and the players it shows.
demo_version="2.7.2"
demo_players=(Zhenya_GT ore_digger Masha2007)
demo_slots=20

usage_line="usage: scripts/run-demo.sh [--size-mb N] [--files N]"
usage() {
    cat <<USAGE
$usage_line

Builds the launcher (preset "default", into build/default), makes a demo pack of about N MiB
(default 8) in about N files (default 80), serves it with nginx on 127.0.0.1, starts the demo's
game server on the address the pack's list names (the server-list ping server of tests/peers:
online, ${#demo_players[@]} of $demo_slots players, version "GTNH $demo_version"), and then:

- with a display (DISPLAY or WAYLAND_DISPLAY set), opens the launcher's window on the pack and
  serves until the window is closed;
- without one, runs prepare, the main button's job, with progress as a player reads it, prints
  get_info and server_status, and stops. It does not start the game; for that, run from the
  source folder after it:
    TOLVEK_HOME=build/demo/home TOLVEK_STANDIN_LOG=build/demo/prism-args.log \\
        build/default/src/tolvek-invoke play

The home folder is build/demo/home and the pack build/demo/pack (TOLVEK_DEMO_DIR names another
folder than build/demo); delete the folder to start over with a first installation. The pack's
Prism is a stand-in that records each start of the game in build/demo/prism-args.log. The
servers stop with the script, on Ctrl-C and on a failure too.
USAGE
}

# A wrong option: what was wrong and the usage line, before anything is built.
refuse() {
    echo "run-demo.sh: $1" >&2
    echo "$usage_line   (--help tells more)" >&2
    exit 2
}

pack_options=()
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --size-mb | --files)
        if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
            refuse "$1 needs a whole number"
        fi
        pack_options+=("$1" "$2")
        shift 2
        ;;
    *)
        refuse "unknown option: $1"
        ;;
    esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
demo="${TOLVEK_DEMO_DIR:-$root/build/demo}"

build() {
    echo "Building…" >&2
    local log
    log="$(mktemp)"
    if ! { cmake --preset default && cmake --build --preset default --target "${targets[@]}"; } \
        >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
}

# The game server: it reads its standard input, a pipe from this script, and ends when the pipe
# closes, so it cannot outlive the script even when the script is killed. It keeps its port from
# one run to the next where it can, so that the list the launcher has stored already names it
# (the window shows the server card before the first press of its button).
ping_pid=""
try_game_server() {
    local line=""
    coproc PING {
        exec node "$root/tests/peers/ping_server.js" "$@" "GTNH $demo_version" \
            "${#demo_players[@]}" "$demo_slots" "${demo_players[@]}"
    }
    ping_pid=$PING_PID
    if read -r -t 30 line <&"${PING[0]}" && [[ "$line" =~ ^port\ ([0-9]+)$ ]]; then
        export DEMO_SERVER="127.0.0.1:${BASH_REMATCH[1]}"
        echo "${BASH_REMATCH[1]}" >"$demo/game-server-port"
        return 0
    fi
    stop_game_server
    return 1
}
start_game_server() {
    local port=""
    [ -f "$demo/game-server-port" ] && read -r port <"$demo/game-server-port" || true
    if [[ "$port" =~ ^[0-9]+$ ]] && try_game_server --port "$port" 2>/dev/null; then
        return 0
    fi
    try_game_server && return 0
    echo "The demo's game server did not start (scripts/install-deps.sh installs node and the" \
        "server-list ping server of tests/peers)." >&2
    exit 1
}
stop_game_server() {
    if [ -n "$ping_pid" ]; then
        kill "$ping_pid" 2>/dev/null || true
        wait "$ping_pid" 2>/dev/null || true
        ping_pid=""
    fi
}
trap stop_game_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Writes the pack for the addresses serve-demo.sh gave (same options, same bytes).
make_pack() {
    "$root/build/default/tools/tolvek-demo-pack" "$demo/pack" "$DEMO_BASE_URL" \
        --mirror "$DEMO_MIRROR_URL" --server "$DEMO_SERVER" --base-version "$demo_version" \
        "${pack_options[@]}" >/dev/null
}

# The window on the pack, or without a display the main job: what the big button does.
run_launcher() {
    local invoke="$root/build/default/src/tolvek-invoke"
    if [ -n "$with_window" ]; then
        echo "The launcher's window is open on the demo pack; close it to stop serving."
        TOLVEK_MANIFEST="$DEMO_MANIFEST_URL" "$root/build/default/src/shell/tolvek"
        return
    fi
    echo "== prepare"
    TOLVEK_MANIFEST="$DEMO_MANIFEST_URL" "$invoke" --readable prepare
    echo "== get_info"
    "$invoke" get_info
    echo "== server_status"
    "$invoke" server_status
}

with_window=""
targets=(tolvek-invoke tolvek-demo-pack)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    with_window=1
    targets+=(tolvek)
fi
build
mkdir -p "$demo/pack"
start_game_server
export TOLVEK_HOME="$demo/home"
# The Prism of the pack (a stand-in), not one of this machine.
unset TOLVEK_PRISM_EXE
export TOLVEK_STANDIN_LOG="$demo/prism-args.log"
# The pack and the game server are on loopback: never through a proxy.
export no_proxy="127.0.0.1" NO_PROXY="127.0.0.1"
export -f make_pack run_launcher
export root demo demo_version with_window
export pack_options_text="${pack_options[*]:-}"
# Everything the job prints goes to one stream, in order; the first line (the address) is dropped.
"$root/scripts/serve-demo.sh" "$demo/pack" -- bash -c '
    set -euo pipefail
    exec 2>&1
    read -r -a pack_options <<<"$pack_options_text"
    make_pack
    run_launcher' >&1 | tail -n +2
