#!/usr/bin/env bash
# Builds the fuzz preset and runs one libFuzzer target for N seconds (default 30).
#   fuzz/run.sh [SECONDS] [TARGET]      TARGET defaults to deserialize_manifest
# The seed corpus in fuzz/corpus/TARGET is read but never written: new inputs go to
# build/fuzz/corpus/TARGET, crashes and slow inputs to build/fuzz/artifacts/TARGET.
set -euo pipefail
seconds="${1:-30}"
target="${2:-deserialize_manifest}"
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${target}_fuzz"
work="build/fuzz/corpus/$target"
artifacts="build/fuzz/artifacts/$target"
mkdir -p "$work" "$artifacts"
dict=()
if [ -f "fuzz/$target.dict" ]; then dict=(-dict="fuzz/$target.dict"); fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "build/fuzz/fuzz/${target}_fuzz" "$work" "fuzz/corpus/$target" "${dict[@]}" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/"
