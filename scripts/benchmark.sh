#!/usr/bin/env bash
# By hand, not in CI: the same bytes (QEL_BENCH_MIB, default 1024 MiB)
# written and read back through the library by build/release/qelfs_host
# (MaxParallelWrites QEL_BENCH_WRITES and MaxParallelReads QEL_BENCH_READS,
# each a list, default "4": every pair is measured; FileChunkSize QEL_BENCH_CHUNK,
# default the library's), beside the local S3 server's
# raw ceiling (the bytes as parallel PUTs and ranged GETs through curl, that
# is libcurl, 4 at a time) and, when installed, rclone on the same bucket.
# Prints wall time, MiB/s, client CPU seconds and each ratio to the ceiling.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly mib=${QEL_BENCH_MIB:-1024}
readonly piece_mib=16
readonly writes_list=${QEL_BENCH_WRITES:-4}
readonly reads_list=${QEL_BENCH_READS:-4}
readonly chunk=${QEL_BENCH_CHUNK:-}
readonly library=build/release/libqel_backend_s3.so
readonly host=build/release/qelfs_host
[[ -x $host && -f $library ]] || { echo "benchmark: build first (bash scripts/build.sh)" >&2; exit 1; }

scratch=$(mktemp -d /tmp/qel-bench.XXXXXX)
cleanup() {
  bash scripts/s3-server.sh stop "$scratch/server" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/server"
bash scripts/s3-server.sh start "$scratch/server" $$ >/dev/null
endpoint=$(cat "$scratch/server/endpoint")
access=$(cat "$scratch/server/access_key")
secret=$(cat "$scratch/server/secret_key")
region=$(cat "$scratch/server/region")
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$scratch/data.bin"

# "<label> <bytes> <command...>": runs the command, prints one line with its
# wall time, MiB/s and CPU seconds, and leaves the wall time in $wall.
measure() {
  local label=$1 bytes=$2
  shift 2
  /usr/bin/time -f "%e %U %S" -o "$scratch/time" "$@" >"$scratch/out" 2>&1 || {
    cat "$scratch/out" >&2
    echo "benchmark: $label failed" >&2
    exit 1
  }
  read -r wall user sys <"$scratch/time"
  awk -v l="$label" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-34s %8.2f s %9.1f MiB/s %8.2f s CPU\n", l, w, b / 1048576 / w, u + s }'
}

# The raw ceiling: pieces PUT and fetched back with ranged GETs, 4 at a time.
# The credentials go through a netrc file: the access key may hold a ':',
# and the secret stays out of the process list.
(umask 077 && printf 'machine %s login %s password %s\n' "${endpoint%:*}" "$access" "$secret" >"$scratch/netrc")
curl_s3() {
  curl -sS --fail --netrc-file "$scratch/netrc" --aws-sigv4 "aws:amz:$region:s3" \
    -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" "$@"
}
export -f curl_s3
export region access secret endpoint scratch piece_mib
split -b "${piece_mib}M" -d -a 4 "$scratch/data.bin" "$scratch/piece."
curl_s3 -X PUT "http://$endpoint/qel-bench-raw" >/dev/null
pieces=$(cd "$scratch" && ls piece.*)
bytes=$((mib * 1024 * 1024))
measure "raw PUT x4 (curl)" "$bytes" bash -c \
  'xargs -P4 -I{} bash -c "curl_s3 -T \"$scratch/{}\" \"http://$endpoint/qel-bench-raw/{}\" >/dev/null"' <<<"$pieces"
raw_write=$wall
measure "raw ranged GET x4 (curl)" "$bytes" bash -c \
  'xargs -P4 -I{} bash -c "curl_s3 -H \"Range: bytes=0-$((piece_mib * 1048576 - 1))\" -o /dev/null \"http://$endpoint/qel-bench-raw/{}\""' <<<"$pieces"
raw_read=$wall

# The library, through the host program, for every pair of limits.
for writes in $writes_list; do
  for reads in $reads_list; do
    (
      umask 077
      cat >"$scratch/settings.xml" <<XML
<S3Settings><Flavour>amz-v4-h</Flavour>
<Endpoint><Server>${endpoint%:*}</Server><Port>${endpoint##*:}</Port><Account>$access</Account>
<AccessKey>$secret</AccessKey><Region>$region</Region></Endpoint>
<UserSettings><HomePath>/qel-bench/files</HomePath><ChunkStoragePath>/qel-bench-chunks/sets</ChunkStoragePath></UserSettings>
<ClientSettings><MaxParallelWrites>$writes</MaxParallelWrites><MaxParallelReads>$reads</MaxParallelReads>${chunk:+<FileChunkSize>$chunk</FileChunkSize>}</ClientSettings>
</S3Settings>
XML
    )
    measure "qelfs_host W=$writes R=$reads (all steps)" "$((2 * bytes))" "$host" "$library" "$scratch/settings.xml" "$scratch/data.bin"
    grep -E "copy into the bucket|read back" "$scratch/out"
    lib_write=$(awk '/copy into the bucket/ { print $(NF-3) }' "$scratch/out" | tr -d 's:')
    lib_read=$(awk '/^read back/ { print $(NF-3) }' "$scratch/out" | tr -d 's:')
    awk -v a="$raw_write" -v b="$lib_write" -v c="$raw_read" -v d="$lib_read" -v w="$writes" -v r="$reads" \
      'BEGIN { printf "W=%s R=%s library / raw ceiling: write %.2f, read %.2f (throughput ratios)\n", w, r, a / b, c / d }'
  done
done

if command -v rclone >/dev/null; then
  export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other \
    RCLONE_CONFIG_BENCH_ENDPOINT="http://$endpoint" RCLONE_CONFIG_BENCH_ACCESS_KEY_ID="$access" \
    RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY="$secret" RCLONE_CONFIG_BENCH_REGION="$region"
  measure "rclone copy in" "$bytes" rclone copyto --transfers 4 "$scratch/data.bin" bench:qel-bench-rclone/data
  awk -v a="$raw_write" -v b="$wall" 'BEGIN { printf "rclone / raw ceiling: write %.2f\n", a / b }'
  measure "rclone copy back" "$bytes" rclone copyto --transfers 4 bench:qel-bench-rclone/data "$scratch/back.bin"
  awk -v a="$raw_read" -v b="$wall" 'BEGIN { printf "rclone / raw ceiling: read %.2f\n", a / b }'
else
  echo "rclone: not installed"
fi
command -v s3fs >/dev/null || echo "s3fs: not installed"
