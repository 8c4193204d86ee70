#!/usr/bin/env bash
# Renders the page in its main states at 1040x640 and 900x560 into PNG files for review and prints
# their folder (default build/page-screenshots). Usage: scripts/page-screenshots.sh [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  (cd "$root/tests/page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
exec node "$root/scripts/page-screenshots.mjs" "$@"
