#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# A fresh machine's daily apt run may hold the package lock for a while, and
# a mirror may drop a download now and then: wait and retry rather than fail.
apt_get() {
  apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=5 "$@"
}

# Refreshing the lists takes a lock of its own, which the lock time-out above
# does not wait for: try again while another apt run holds it.
update_lists() {
  local tries=60
  until apt_get update; do
    (( --tries > 0 )) || return 1
    sleep 10
  done
}

# No service may start on install: the tests start their own servers, on
# free ports (scripts/s3-server.sh).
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

update_lists
apt_get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libicu-dev zlib1g-dev libssl-dev openssl libcurl4-openssl-dev \
  zip unzip libxml2-utils expat python3 attr e2fsprogs binutils procps \
  tzdata clang libclang-rt-14-dev

# The S3 server that tests talk to, and botocore to sign requests in its
# smoke test.
apt_get install -y --no-install-recommends \
  swift swift-proxy swift-account swift-container swift-object python3-botocore
restore_policy
trap - EXIT
