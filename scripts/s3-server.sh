#!/usr/bin/env bash
# A throwaway S3-compatible server on loopback for tests: Swift's proxy with
# its S3 layer, over one account, one container and one object server, all
# living in a scratch folder.
#
#   s3-server.sh start <scratch-dir> [<owner-pid>]
#       start it, wait until it answers; with <owner-pid>, the servers are
#       also stopped once that process has ended, however it ended
#   s3-server.sh stop <scratch-dir>    stop the processes that start started
#
# start writes, in <scratch-dir>:
#   endpoint     host:port of the S3 endpoint, plain HTTP: "127.0.0.1:<port>"
#                (path-style; <bucket>.localhost:<port> addresses a bucket
#                virtual-host style)
#   access_key   "test:tester"
#   secret_key   "testing"
#   region       "us-east-1"
#   s3.env       the same as shell assignments (QEL_S3_ENDPOINT=... etc.)
#   etc/ srv/ log/ run/   configuration and rings, data, logs, process ids
# Every start begins with an empty store.
#
# Swift reads its constraints (metadata limits) only from
# /etc/swift/swift.conf, so start rewrites that file when it differs from
# what the tests need; every instance on the machine shares it.
set -euo pipefail

readonly PYTHON=/usr/bin/python3   # Debian's, which has Swift's modules
SELF=$(realpath -- "$0")
readonly SELF
readonly ACCESS_KEY='test:tester'
readonly SECRET_KEY='testing'
readonly REGION='us-east-1'
readonly SWIFT_CONF=/etc/swift/swift.conf
readonly SERVERS=(account container object proxy)
# Serialises port choice between instances until their servers listen.
readonly PORT_LOCK=/tmp/qel-s3-server.lock
# How long a server may take to answer its health check: generous, since a
# loaded 2-core machine may be running sanitizer builds at the same time.
readonly START_TIMEOUT=${QEL_S3_START_TIMEOUT:-90}

die() { echo "s3-server: $*" >&2; exit 1; }

usage() {
  echo "usage: $0 start <scratch-dir> [<owner-pid>] | stop <scratch-dir>" >&2
  exit 2
}

write_if_changed() {  # path content
  local path=$1 content=$2
  if [[ -f $path ]] && [[ $(cat "$path") == "$content" ]]; then
    return 0
  fi
  local tmp
  tmp=$(mktemp "$path.XXXXXX")
  printf '%s\n' "$content" > "$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$path"
}

ensure_swift_conf() {
  [[ -d /etc/swift ]] || mkdir -p /etc/swift
  # Keep whatever the package put there once, so the change can be undone.
  if [[ -f $SWIFT_CONF && ! -f $SWIFT_CONF.before-s3-server ]] &&
     ! grep -q 'scripts/s3-server.sh' "$SWIFT_CONF"; then
    # -n: a start racing this one may have saved the original already.
    cp -pn "$SWIFT_CONF" "$SWIFT_CONF.before-s3-server"
  fi
  write_if_changed "$SWIFT_CONF" "# Written by scripts/s3-server.sh for local S3 test servers.
[swift-hash]
swift_hash_path_suffix = qel-s3-test-server
swift_hash_path_prefix = qel-s3-test-server

[storage-policy:0]
name = Policy-0
default = yes

[swift-constraints]
max_meta_value_length = 8192
max_meta_overall_size = 16384
# One header line must hold the largest metadata value and its name.
max_header_size = 16384"
}

# Succeeds when <dir> can hold the extended attributes of an object with
# the largest metadata allowed; ext4 without ea_inode keeps all of a file's
# attributes in one 4 KiB block, which is too small.
holds_large_xattrs() {  # dir
  "$PYTHON" - "$1" <<'PY'
import os, sys, tempfile
fd, path = tempfile.mkstemp(dir=sys.argv[1], prefix='.xattr-probe')
try:
    for i in range(96):  # Swift writes metadata in 254-byte attributes
        os.setxattr(path, 'user.probe%d' % i, b'x' * 254)
except OSError:
    sys.exit(1)
finally:
    os.close(fd)
    os.unlink(path)
PY
}

# Prints five free loopback ports below the kernel's ephemeral range, so
# that outgoing connections never take one between this check and bind.
pick_ports() {
  "$PYTHON" - <<'PY'
import random, socket
with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
    ephemeral_low = int(f.read().split()[0])
low, high = 20000, max(21000, min(ephemeral_low, 32768)) - 1
held, ports = [], []
rng = random.SystemRandom()
while len(ports) < 5:
    port = rng.randint(low, high)
    if port in ports:
        continue
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        s.close()
        continue
    held.append(s)
    ports.append(port)
print(' '.join(map(str, ports)))
for s in held:
    s.close()
PY
}

build_rings() {  # etc-dir account-port container-port object-port
  "$PYTHON" - "$@" <<'PY'
import os, sys
from swift.common.ring import RingBuilder
etc, ports = sys.argv[1], dict(zip(('account', 'container', 'object'),
                                   map(int, sys.argv[2:5])))
for name, port in ports.items():
    builder = RingBuilder(6, 1, 1)  # part power, replicas, min part hours
    builder.add_dev({'region': 1, 'zone': 1, 'ip': '127.0.0.1',
                     'port': port, 'device': 'd1', 'weight': 1.0})
    builder.rebalance()
    builder.save(os.path.join(etc, name + '.builder'))
    builder.get_ring().save(os.path.join(etc, name + '.ring.gz'))
PY
}

write_backend_conf() {  # name port egg
  local name=$1 port=$2 egg=$3
  cat > "$ETC/$name-server.conf" <<EOF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $port
workers = 1
user = $RUN_USER
swift_dir = $ETC
devices = $DEVICES
mount_check = false
log_name = $name-server
# Generous timeouts: no updater runs here, so an update that times out
# would never reach a listing.
conn_timeout = 5
node_timeout = 30

[pipeline:main]
pipeline = healthcheck $name-server

[filter:healthcheck]
use = egg:swift#healthcheck

[app:$name-server]
use = egg:swift#$egg
EOF
  if [[ $name == object ]]; then
    # Wait for the container listing to take each write before answering,
    # so that a listing right after a write shows it.
    echo 'container_update_timeout = 30' >> "$ETC/$name-server.conf"
  fi
}

write_proxy_conf() {  # port memcache-port
  cat > "$ETC/proxy-server.conf" <<EOF
[DEFAULT]
bind_ip = 127.0.0.1
bind_port = $1
workers = 1
user = $RUN_USER
swift_dir = $ETC
log_name = proxy-server

[pipeline:main]
pipeline = catch_errors gatekeeper healthcheck proxy-logging cache listing_formats bulk s3api tempauth copy slo dlo proxy-logging proxy-server

[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
conn_timeout = 5
node_timeout = 30
# There is one node of each kind: never shut it out for long after errors.
error_suppression_interval = 1
error_suppression_limit = 1000

[filter:s3api]
use = egg:swift#s3api
location = $REGION
# Lets bucket.localhost:<port> address a bucket virtual-host style.
storage_domain = localhost

[filter:tempauth]
use = egg:swift#tempauth
user_test_tester = $SECRET_KEY .admin

# No memcached runs: the port is one that was free, so the cache misses
# quickly and never meets another instance's.
[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$2

[filter:catch_errors]
use = egg:swift#catch_errors

[filter:gatekeeper]
use = egg:swift#gatekeeper

[filter:healthcheck]
use = egg:swift#healthcheck

[filter:proxy-logging]
use = egg:swift#proxy_logging

[filter:listing_formats]
use = egg:swift#listing_formats

[filter:bulk]
use = egg:swift#bulk

[filter:copy]
use = egg:swift#copy

[filter:slo]
use = egg:swift#slo

[filter:dlo]
use = egg:swift#dlo
EOF
}

# Whether <pid> is the server <name> of this scratch folder (and not a
# process that later took over a recycled id).
is_our_server() {  # pid name
  local pid=$1 name=$2 cmdline
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  cmdline=$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") || return 1
  [[ $cmdline == *"$ETC/$name-server.conf"* ]]
}

running_servers() {
  local name pid
  for name in "${SERVERS[@]}"; do
    [[ -f $RUN/$name.pid ]] || continue
    pid=$(cat "$RUN/$name.pid")
    if is_our_server "$pid" "$name"; then echo "$name"; fi
  done
}

# Waits until every port accepts connections (what = listening) or answers
# its health check (what = healthy). Exits 2 as soon as a server has died,
# 1 on timeout.
wait_for_ports() {  # listening|healthy port...
  local pids
  pids=$(cat "$RUN"/*.pid)
  PIDS=$pids "$PYTHON" - "$START_TIMEOUT" "$@" <<'PY'
import os, socket, sys, time, urllib.request
deadline = time.monotonic() + float(sys.argv[1])
what, pending = sys.argv[2], list(sys.argv[3:])

def alive(pid):
    try:
        with open('/proc/%s/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False

def ready(port):
    try:
        if what == 'listening':
            socket.create_connection(('127.0.0.1', int(port)), timeout=2).close()
            return True
        with urllib.request.urlopen(
                'http://127.0.0.1:%s/healthcheck' % port, timeout=5) as r:
            return r.status == 200
    except OSError:
        return False

while pending:
    if ready(pending[0]):
        pending.pop(0)
        continue
    dead = [p for p in os.environ['PIDS'].split() if not alive(p)]
    if dead:
        print('server %s exited' % ' '.join(dead), file=sys.stderr)
        sys.exit(2)
    if time.monotonic() > deadline:
        print('port %s is not %s' % (pending[0], what), file=sys.stderr)
        sys.exit(1)
    time.sleep(0.1)
PY
}

set_paths() {  # scratch-dir
  [[ -n ${1:-} ]] || usage
  SCRATCH=$(realpath -m -- "$1")
  ETC=$SCRATCH/etc
  RUN=$SCRATCH/run
  LOG=$SCRATCH/log
}

start() {
  set_paths "$@"
  local owner=${2:-}
  mkdir -p "$SCRATCH" "$ETC" "$RUN" "$LOG"
  [[ -z $(running_servers) ]] || die "already running in $SCRATCH"
  if [[ -n $owner ]]; then watch_owner "$owner"; fi
  [[ -x /usr/bin/swift-proxy-server ]] ||
    die "Swift is not installed (see scripts/install-deps.sh)"
  RUN_USER=$(id -un)
  ensure_swift_conf

  # Every start begins with an empty store.
  remove_owned_devices
  rm -rf -- "$SCRATCH/srv"
  # Large metadata needs roomy extended attributes; tmpfs has them where the
  # scratch folder's file system may not.
  if holds_large_xattrs "$SCRATCH"; then
    DEVICES=$SCRATCH/srv
  elif [[ -d /dev/shm ]] && holds_large_xattrs /dev/shm; then
    DEVICES=$(mktemp -d /dev/shm/qel-s3-server.XXXXXX)
    echo "$DEVICES" > "$RUN/devices.owned"
  else
    echo "s3-server: warning: objects in $SCRATCH hold under 4 KiB of metadata" >&2
    DEVICES=$SCRATCH/srv
  fi
  mkdir -p "$DEVICES/d1"

  # A port found free may still be taken before the server binds it; then
  # the server exits and another set of ports is tried.
  local attempt status
  for attempt in 1 2 3; do
    status=0
    launch || status=$?
    [[ $status == 0 ]] && return 0
    stop_servers >&2
    [[ $status == 2 ]] || break
  done
  local name
  for name in "${SERVERS[@]}"; do
    echo "--- $LOG/$name-server.log" >&2
    tail -n 20 "$LOG/$name-server.log" >&2 || true
  done
  stop "$SCRATCH" >&2
  die "the server did not start (logs in $LOG)"
}

# One try at starting the servers: 0 when they answer, 2 when one of them
# exited, 1 when they did not answer in time.
launch() {
  exec 9> "$PORT_LOCK"
  flock 9
  local ports
  read -r -a ports <<< "$(pick_ports)"
  [[ ${#ports[@]} == 5 ]] || return 1
  local account_port=${ports[0]} container_port=${ports[1]}
  local object_port=${ports[2]} proxy_port=${ports[3]} memcache_port=${ports[4]}
  build_rings "$ETC" "$account_port" "$container_port" "$object_port" || return 1
  write_backend_conf account "$account_port" account
  write_backend_conf container "$container_port" container
  write_backend_conf object "$object_port" object
  write_proxy_conf "$proxy_port" "$memcache_port"

  local name
  for name in "${SERVERS[@]}"; do
    # The lock's descriptor stays behind: a server holding it would block
    # every later start until it exits.
    /usr/bin/swift-$name-server "$ETC/$name-server.conf" --verbose \
      < /dev/null >> "$LOG/$name-server.log" 2>&1 9>&- &
    echo $! > "$RUN/$name.pid"
  done
  local all_ports=("$account_port" "$container_port" "$object_port" "$proxy_port")
  local status=0
  # Once its servers hold their ports, another start may pick ports.
  wait_for_ports listening "${all_ports[@]}" || status=$?
  exec 9>&-
  [[ $status == 0 ]] || return $status
  wait_for_ports healthy "${all_ports[@]}" || return $?
  write_endpoint_files "127.0.0.1:$proxy_port"
}

write_endpoint_files() {  # endpoint
  local endpoint=$1
  printf '%s\n' "$ACCESS_KEY" > "$SCRATCH/access_key"
  printf '%s\n' "$SECRET_KEY" > "$SCRATCH/secret_key"
  printf '%s\n' "$REGION" > "$SCRATCH/region"
  printf 'QEL_S3_ENDPOINT=%s\nQEL_S3_ACCESS_KEY=%s\nQEL_S3_SECRET_KEY=%s\nQEL_S3_REGION=%s\n' \
    "$endpoint" "$ACCESS_KEY" "$SECRET_KEY" "$REGION" > "$SCRATCH/s3.env"
  # Written last: its presence means the server is up.
  printf '%s\n' "$endpoint" > "$SCRATCH/endpoint.tmp"
  mv -f "$SCRATCH/endpoint.tmp" "$SCRATCH/endpoint"
  echo "$endpoint"
}

# The live processes of server <name> in the process group <pgid>: the
# server and its worker, since each server calls setsid and so leads a
# group of its own.
group_members() {  # pgid name
  local pid pgid
  while read -r pid pgid; do
    [[ $pgid == "$1" ]] && is_our_server "$pid" "$2" && echo "$pid"
  done < <(ps -e -o pid= -o pgid=)
  return 0
}

# SIGTERM makes a server stop its worker and exit; what is still there
# after ten seconds is killed.
stop_one() {  # name
  local name=$1 pid members deadline=$((SECONDS + 10))
  [[ -f $RUN/$name.pid ]] || return 0
  pid=$(cat "$RUN/$name.pid")
  if [[ $pid =~ ^[0-9]+$ ]]; then
    if is_our_server "$pid" "$name"; then kill -TERM "$pid" 2>/dev/null || true; fi
    while members=$(group_members "$pid" "$name"); [[ -n $members ]]; do
      ((SECONDS < deadline)) || break
      sleep 0.1
    done
    if [[ -n $members ]]; then
      echo "s3-server: $name-server did not stop, killing" $members >&2
      kill -KILL $members 2>/dev/null || true
    fi
  fi
  rm -f "$RUN/$name.pid"
}

# When a process started with the servers, as its id and start time (in
# clock ticks since boot), so a recycled id is not taken for it.
process_identity() {  # pid
  local stat fields
  [[ $1 =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<< "${stat##*) }"
  echo "$1 ${fields[19]}"
}

# Starts a watcher, detached from the caller's output, that runs stop once
# the owner has gone and this start has finished. A test killed by its
# timeout or by a sanitizer's abort never gets to stop its servers itself,
# and they would outlive the run.
watch_owner() {  # owner-pid
  local owner starter
  owner=$(process_identity "$1") || die "no process $1"
  starter=$(process_identity $$)
  setsid "$BASH" "$SELF" watch "$SCRATCH" $owner $starter \
    < /dev/null >> "$LOG/watch.log" 2>&1 &
  echo $! > "$RUN/watch.pid"
}

watch() {  # scratch-dir owner-pid owner-start starter-pid starter-start
  set_paths "$@"
  local owner="$2 $3" starter="$4 $5"
  while [[ $(process_identity "$2" || true) == "$owner" ||
           $(process_identity "$4" || true) == "$starter" ]]; do
    sleep 1
  done
  rm -f "$RUN/watch.pid"
  stop "$SCRATCH"
}

# Ends the watcher when the servers are stopped while their owner lives on.
stop_watcher() {
  [[ -f $RUN/watch.pid ]] || return 0
  local pid cmdline
  pid=$(cat "$RUN/watch.pid")
  rm -f "$RUN/watch.pid"
  [[ $pid =~ ^[0-9]+$ && $pid != "$$" ]] || return 0
  cmdline=$(tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline") || return 0
  if [[ $cmdline == *" watch $SCRATCH "* ]]; then kill -TERM "$pid" 2>/dev/null || true; fi
}

# The data of a server whose scratch folder could not hold it lives in
# /dev/shm, and goes when the server stops.
remove_owned_devices() {
  [[ -f $RUN/devices.owned ]] || return 0
  local owned
  owned=$(cat "$RUN/devices.owned")
  if [[ $owned == /dev/shm/qel-s3-server.* ]]; then rm -rf -- "$owned"; fi
  rm -f "$RUN/devices.owned"
}

stop_servers() {
  local name
  for name in "${SERVERS[@]}"; do stop_one "$name" & done
  wait
}

stop() {
  set_paths "$@"
  [[ -d $RUN ]] || return 0
  rm -f "$SCRATCH/endpoint"
  stop_watcher
  stop_servers
  remove_owned_devices
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  watch) shift; watch "$@" ;;
  *) usage ;;
esac
