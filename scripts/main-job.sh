#!/usr/bin/env bash
# The main job: mount a bucket, copy a file in, read it back and compare,
# list, stat, rename, remove and unmount, through build/release/qelfs_host.
#
#   main-job.sh                         against a fresh local S3 server
#                                       (scripts/s3-server.sh), stopped at the end
#   main-job.sh <settings.xml> [<file>] against the server the settings name
#
# Without <file>, a file of QEL_MAIN_JOB_MIB (default 64) MiB of random
# bytes is made and copied.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly library=build/release/libqel_backend_s3.so
readonly host=build/release/qelfs_host
[[ -x $host && -f $library ]] || { echo "main-job: build first (bash scripts/build.sh)" >&2; exit 1; }

scratch=$(mktemp -d /tmp/qel-main-job.XXXXXX)
server_started=
cleanup() {
  [[ -n $server_started ]] && bash scripts/s3-server.sh stop "$scratch/server" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if (($# >= 1)); then
  settings=$1
else
  mkdir -p "$scratch/server"
  bash scripts/s3-server.sh start "$scratch/server" $$
  server_started=1
  endpoint=$(cat "$scratch/server/endpoint")
  settings=$scratch/settings.xml
  (
    umask 077
    cat >"$settings" <<XML
<S3Settings>
  <Flavour>amz-v4-h</Flavour>
  <Endpoint>
    <Server>${endpoint%:*}</Server>
    <Port>${endpoint##*:}</Port>
    <Account>$(cat "$scratch/server/access_key")</Account>
    <AccessKey>$(cat "$scratch/server/secret_key")</AccessKey>
    <Region>$(cat "$scratch/server/region")</Region>
  </Endpoint>
  <UserSettings>
    <HomePath>/qelfs-home/files</HomePath>
    <ChunkStoragePath>/qelfs-chunks/sets</ChunkStoragePath>
  </UserSettings>
  <LockStorageDirectory>$scratch/locks</LockStorageDirectory>
</S3Settings>
XML
  )
  echo "main-job: local S3 server at $endpoint, settings in $settings"
fi

if (($# >= 2)); then
  file=$2
else
  file=$scratch/data.bin
  head -c "$((${QEL_MAIN_JOB_MIB:-64} * 1024 * 1024))" /dev/urandom >"$file"
fi

"$host" "$library" "$settings" "$file"
