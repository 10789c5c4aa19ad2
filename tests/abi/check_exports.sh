#!/bin/sh
# The library's dynamic symbol table defines exactly the two host entry points.
set -eu
library="$1"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
expected=$(printf 'qelfs_mount\nqelfs_umount\n')
if [ "$actual" != "$expected" ]; then
  echo "unexpected exports of $library:" >&2
  echo "$actual" >&2
  exit 1
fi
