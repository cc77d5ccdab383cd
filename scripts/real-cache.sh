#!/usr/bin/env bash
# Starts or stops a real caching forward proxy (Apache Traffic Server) with a
# real origin (nginx, serving a small static tree and accepting PUT), both on
# loopback, all files in DIR, no system service touched.
#
#   real-cache.sh start DIR PROXY_PORT ORIGIN_PORT
#   real-cache.sh stop DIR
#   real-cache.sh stop-cache DIR     (the origin stays up)
#   real-cache.sh start-cache DIR    (again, on the same port and cache file)
#
# The cache listens on 127.0.0.1 and, where the machine has it, on [::1], both
# on PROXY_PORT. After start, DIR/www is the origin's tree (DIR/www/upload/
# takes PUT), DIR/log/origin-access.log counts the origin's fetches, and
# DIR/env holds PROXY_PORT and ORIGIN_PORT for scripts to source.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR PROXY_PORT ORIGIN_PORT | stop DIR | stop-cache DIR | start-cache DIR" >&2
  exit 2
}

accepts() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# Waits up to ten seconds for HOST:PORT to accept, or with "closed" to refuse.
wait_for_port() {
  local port=$1 host=${2:-127.0.0.1} want=${3:-open} tries=100
  while if [ "$want" = open ]; then ! accepts "$host" "$port"; else accepts "$host" "$port"; fi; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Whether the loopback interface has ::1 (IPv6 may be off in containers).
has_ipv6_loopback() { grep -qs '^0\{31\}1 ' /proc/net/if_inet6; }

start() {
  local dir=$1 proxy_port=$2 origin_port=$3
  mkdir -p "$dir"/{etc,log,run,cache,state,www/upload}
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"

  # The origin.
  printf 'hello from the origin\n' > "$dir/www/static.txt"
  touch -d '2001-02-03 04:05:06 UTC' "$dir/www/static.txt"
  head -c 300000 /dev/urandom > "$dir/www/large.bin"
  chmod -R a+rwX "$dir/www" "$dir/state"
  local user_line=""
  [ "$(id -u)" -ne 0 ] || user_line="user root;"
  cat > "$dir/etc/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/run/nginx.pid;
error_log $dir/log/origin-error.log;
events { worker_connections 256; }
http {
  access_log $dir/log/origin-access.log;
  client_body_temp_path $dir/state/body;
  proxy_temp_path $dir/state/proxy;
  fastcgi_temp_path $dir/state/fastcgi;
  uwsgi_temp_path $dir/state/uwsgi;
  scgi_temp_path $dir/state/scgi;
  types { text/plain txt; application/octet-stream bin; }
  sendfile on;
  server {
    listen 127.0.0.1:$origin_port;
    root $dir/www;
    client_max_body_size 256m;
    location /upload/ {
      dav_methods PUT;
      create_full_put_path on;
      dav_access user:rw group:rw all:rw;
    }
  }
}
CONF
  nginx -p "$dir" -c "$dir/etc/nginx.conf" -e "$dir/log/origin-error.log"

  # The cache, with its configuration, logs, state and cache file in DIR.
  local ports="$proxy_port:ip-in=127.0.0.1"
  ! has_ipv6_loopback || ports+=" $proxy_port:ipv6:ip-in=[::1]"
  cp -r /etc/trafficserver/. "$dir/etc/"
  cat > "$dir/runroot.yaml" <<CONF
prefix: /usr
exec_prefix: /usr
bindir: /usr/bin
sbindir: /usr/sbin
sysconfdir: $dir/etc
datadir: $dir/cache
includedir: /usr/include
libdir: /usr/lib/trafficserver
libexecdir: /usr/lib/trafficserver/modules
localstatedir: $dir/state
runtimedir: $dir/run
logdir: $dir/log
cachedir: $dir/cache
CONF
  cat > "$dir/etc/records.config" <<CONF
CONFIG proxy.config.admin.user_id STRING #-1
CONFIG proxy.config.http.server_ports STRING $ports
CONFIG proxy.config.url_remap.remap_required INT 0
CONFIG proxy.config.http.cache.required_headers INT 0
CONFIG proxy.config.http.cache.ignore_client_no_cache INT 0
CONFIG proxy.config.http.cache.ims_on_client_no_cache INT 0
CONFIG proxy.config.http.insert_response_via_str INT 2
CONFIG proxy.config.http.keep_alive_no_activity_timeout_in INT 30
CONFIG proxy.config.dns.nameservers STRING 127.0.0.1
CONFIG proxy.config.dns.resolv_conf STRING NULL
CONFIG proxy.config.diags.logfile.filename STRING diags.log
CONFIG proxy.config.log.logfile_dir STRING $dir/log
CONFIG proxy.config.cache.ram_cache.size INT 8388608
CONFIG proxy.config.exec_thread.autoconfig INT 0
CONFIG proxy.config.exec_thread.limit INT 2
CONFIG proxy.config.crash_log_helper STRING /bin/true
CONF
  echo "$dir/cache 64M" > "$dir/etc/storage.config"
  : > "$dir/etc/remap.config"
  cat > "$dir/etc/ip_allow.yaml" <<CONF
ip_allow:
  - apply: in
    ip_addrs: 127.0.0.1
    action: allow
    methods: ALL
  - apply: in
    ip_addrs: ::1
    action: allow
    methods: ALL
CONF
  printf 'PROXY_PORT=%s\nORIGIN_PORT=%s\n' "$proxy_port" "$origin_port" > "$dir/env"
  start_cache "$dir" || { stop "$dir"; return 1; }
  wait_for_port "$origin_port" || { echo "real-cache: the origin did not start" >&2; stop "$dir"; return 1; }
}

# Starts the cache configured in DIR and waits until it takes requests on
# each of its addresses.
start_cache() {
  local dir=$1 proxy_port
  proxy_port=$(sed -n 's/^PROXY_PORT=//p' "$dir/env" 2>/dev/null) || true
  [ -n "$proxy_port" ] || { echo "real-cache: $dir was not set up by start" >&2; return 1; }
  # A restart appends to diags.log: only lines after this point count.
  local seen=0
  [ ! -f "$dir/log/diags.log" ] || seen=$(wc -c < "$dir/log/diags.log")
  traffic_server --run-root="$dir/runroot.yaml" -K >> "$dir/log/traffic_server.out" 2>&1 &
  echo $! > "$dir/run/traffic_server.pid"

  local tries=150
  # (grep reads to the end: with -q, tail could die of SIGPIPE and fail the pipe.)
  until tail -c +$((seen + 1)) "$dir/log/diags.log" 2>/dev/null | grep 'traffic server running' >/dev/null &&
    wait_for_port "$proxy_port" &&
    { ! has_ipv6_loopback || wait_for_port "$proxy_port" ::1; }; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || ! kill -0 "$(cat "$dir/run/traffic_server.pid")" 2>/dev/null; then
      echo "real-cache: the cache did not start; see $dir/log" >&2
      tail -20 "$dir/log/traffic_server.out" "$dir/log/diags.log" >&2 2>/dev/null || true
      stop_cache "$dir"
      return 1
    fi
    sleep 0.1
  done
}

# Ends a process by the pid in FILE and waits for it to go.
end_by_pid_file() {
  local file=$1 signal=$2 pid
  [ -s "$file" ] || return 0
  pid=$(tr -dc '0-9' < "$file")
  [ -n "$pid" ] || return 0
  kill "-$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

# Ends the cache and waits until its port refuses connections.
stop_cache() {
  local dir=$1 proxy_port
  end_by_pid_file "$dir/run/traffic_server.pid" TERM
  rm -f "$dir/run/traffic_server.pid"
  proxy_port=$(sed -n 's/^PROXY_PORT=//p' "$dir/env" 2>/dev/null) || true
  [ -z "$proxy_port" ] || wait_for_port "$proxy_port" 127.0.0.1 closed ||
    { echo "real-cache: port $proxy_port still open" >&2; return 1; }
}

stop() {
  local dir=$1
  stop_cache "$dir" || true
  end_by_pid_file "$dir/run/nginx.pid" QUIT
}

case "${1:-}" in
  start) [ $# -eq 4 ] || usage; start "$2" "$3" "$4" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  stop-cache) [ $# -eq 2 ] || usage; stop_cache "$2" ;;
  start-cache) [ $# -eq 2 ] || usage; start_cache "$2" ;;
  *) usage ;;
esac
