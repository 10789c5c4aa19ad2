#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libicu-dev zlib1g-dev libssl-dev openssl libcurl4-openssl-dev \
  zip unzip libxml2-utils expat python3 attr e2fsprogs binutils procps
