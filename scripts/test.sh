#!/usr/bin/env bash
# Builds everything with the given preset (asan unless told otherwise) and runs every test.
set -euo pipefail
preset="${1:-asan}"
cd "$(dirname "$0")/.."
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
