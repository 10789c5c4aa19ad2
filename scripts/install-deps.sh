#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libicu-dev zlib1g-dev libssl-dev openssl libcurl4-openssl-dev \
  zip unzip libxml2-utils expat python3 attr e2fsprogs binutils procps \
  clang libclang-rt-14-dev

# The S3 server that tests talk to (scripts/s3-server.sh), and botocore to
# sign requests in its smoke test. Its services must not start on install:
# tests start their own, on free ports.
policy=/usr/sbin/policy-rc.d
saved_policy=
if [[ -e $policy ]]; then
  saved_policy=$(mktemp)
  cp -p "$policy" "$saved_policy"
fi
restore_policy() {
  if [[ -n $saved_policy ]]; then mv -f "$saved_policy" "$policy"; else rm -f "$policy"; fi
}
trap restore_policy EXIT
printf '#!/bin/sh\nexit 101\n' > "$policy"
chmod 755 "$policy"
apt-get install -y --no-install-recommends \
  swift swift-proxy swift-account swift-container swift-object python3-botocore
restore_policy
trap - EXIT
