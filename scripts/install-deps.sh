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
  nginx-light hyperfine openssl curl time libarchive-tools
