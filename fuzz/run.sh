#!/usr/bin/env bash
# Builds the fuzz preset and runs libFuzzer targets for N seconds each (default 30).
#   fuzz/run.sh [SECONDS] [TARGET]      without TARGET every fuzz/*_fuzz.cpp target runs in turn
# The seed corpus in fuzz/corpus/TARGET is read but never written: new inputs go to
# build/fuzz/corpus/TARGET, crashes and slow inputs to build/fuzz/artifacts/TARGET.
set -euo pipefail
seconds="${1:-30}"
cd "$(dirname "$0")/.."
if [ -n "${2:-}" ]; then
    targets=("$2")
else
    targets=()
    for src in fuzz/*_fuzz.cpp; do
        name="$(basename "$src" .cpp)"
        targets+=("${name%_fuzz}")
    done
fi
cmake --preset fuzz >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
    cmake --build --preset fuzz --target "${target}_fuzz"
    work="build/fuzz/corpus/$target"
    artifacts="build/fuzz/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    dict=()
    if [ -f "fuzz/$target.dict" ]; then dict=(-dict="fuzz/$target.dict"); fi
    echo "== $target"
    "build/fuzz/fuzz/${target}_fuzz" "$work" "fuzz/corpus/$target" "${dict[@]}" \
        -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/"
done
