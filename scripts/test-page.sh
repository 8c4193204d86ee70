#!/usr/bin/env bash
# Runs the page's behaviour tests: the three page files in Debian's chromium under the launcher's
# content security policy, with a recording stand-in for the shell's script bridge.
set -euo pipefail
cd "$(dirname "$0")/../tests/page"
if [ ! -d node_modules/playwright-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
exec node --test --test-concurrency=4 --test-timeout=180000 ./*.test.mjs
