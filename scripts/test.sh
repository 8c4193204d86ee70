#!/usr/bin/env bash
# Builds everything with the given preset (asan unless told otherwise) and runs every test, the
# page's behaviour tests in chromium last.
set -euo pipefail
preset="${1:-asan}"
cd "$(dirname "$0")/.."
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
bash scripts/test-page.sh
