#!/usr/bin/env bash
# Builds the launcher, makes a demo pack, serves it with nginx on 127.0.0.1 and runs the launcher
# against it. With a display (DISPLAY or WAYLAND_DISPLAY set) it opens the launcher's window on the
# pack, and serves until the player closes the window. Without one it runs the launcher's main job
# as a player would: prepare (progress shown as it goes), then the page's information. Either way,
# a second run finds nothing to do.
#
#   scripts/run-demo.sh [--size-mb N] [--files N]     (default: an 8 MiB pack of about 80 files)
#
# The demo's home folder and pack live in build/demo (TOLVEK_DEMO_DIR sets another folder);
# delete the folder to start over with a first installation. The pack's Prism is a stand-in that
# records each start of the game in build/demo/prism-args.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="${TOLVEK_DEMO_DIR:-$root/build/demo}"
pack_options=("$@")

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

# Writes the pack for the addresses serve-demo.sh gave (same options, same bytes).
make_pack() {
    "$root/build/default/tools/tolvek-demo-pack" "$demo/pack" "$DEMO_BASE_URL" \
        --mirror "$DEMO_MIRROR_URL" "${pack_options[@]}" >/dev/null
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
}

with_window=""
targets=(tolvek-invoke tolvek-demo-pack)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    with_window=1
    targets+=(tolvek)
fi
build
mkdir -p "$demo/pack"
export TOLVEK_HOME="$demo/home"
# The Prism of the pack (a stand-in), not one of this machine.
unset TOLVEK_PRISM_EXE
export TOLVEK_STANDIN_LOG="$demo/prism-args.log"
# The pack is on loopback: never through a proxy.
export no_proxy="127.0.0.1" NO_PROXY="127.0.0.1"
export -f make_pack run_launcher
export root demo with_window
export pack_options_text="${pack_options[*]:-}"
# Everything the job prints goes to one stream, in order; the first line (the address) is dropped.
"$root/scripts/serve-demo.sh" "$demo/pack" -- bash -c '
    set -euo pipefail
    exec 2>&1
    read -r -a pack_options <<<"$pack_options_text"
    make_pack
    run_launcher' >&1 | tail -n +2
