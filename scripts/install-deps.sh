#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a fresh Debian 12 machine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
$sudo_cmd apt-get update
$sudo_cmd apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config ca-certificates \
  libsimdjson-dev libexpected-dev libcurl4-openssl-dev libssl-dev libzip-dev libicu-dev zlib1g-dev \
  libbrotli-dev libgtest-dev libgmock-dev \
  clang-14 libclang-rt-14-dev \
  nginx-light hyperfine openssl curl time libarchive-tools \
  chromium fonts-dejavu-core \
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev \
  xvfb xauth xdotool dbus openbox webkit2gtk-driver
# node and npm come with this kind of machine; Debian's own packages stand in where they do not.
command -v npm >/dev/null || $sudo_cmd apt-get install -y --no-install-recommends nodejs npm
# The page's behaviour tests: playwright-core, pinned by its lock file, drives Debian's chromium;
# it never downloads a browser of its own.
(cd "$(dirname "$0")/../tests/page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
# The servers the tests and the demo talk to, pinned by tests/peers/package-lock.json.
(cd "$(dirname "$0")/../tests/peers" && npm ci --no-audit --no-fund)
