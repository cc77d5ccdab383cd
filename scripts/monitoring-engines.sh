#!/usr/bin/env bash
# Starts or stops the monitoring engines the tool plugs into, all on loopback,
# all files in DIR, no system service touched: a Nagios 4 whose services run
# given command lines as their checks, and a node_exporter whose textfile
# collector reads DIR/prometheus/textfile with a Prometheus server scraping
# it every second.
#
#   monitoring-engines.sh start-nagios DIR SERVICE COMMAND [SERVICE COMMAND ...]
#   monitoring-engines.sh set-command DIR SERVICE COMMAND
#   monitoring-engines.sh check DIR SERVICE
#   monitoring-engines.sh stop-nagios DIR
#   monitoring-engines.sh start-prometheus DIR [NODE_PORT PROMETHEUS_PORT]
#   monitoring-engines.sh query DIR PROMQL
#   monitoring-engines.sh wait-query DIR PROMQL [VALUE]
#   monitoring-engines.sh stop-prometheus DIR
#   monitoring-engines.sh stop DIR
#
# start-nagios: one host, "loopback" (127.0.0.1, always up), with a service
# per SERVICE (letters, digits, "_" and "-") whose check runs COMMAND, a
# shell command line, from DIR/nagios/checks/SERVICE.sh. Nagios schedules
# no check of its own within the day: each one is forced by check.
# set-command: the next checks of SERVICE run COMMAND instead.
# check: forces a check of SERVICE through Nagios's external command file,
# waits (up to a minute) until Nagios's status record (DIR/nagios/var/status.dat)
# has its result, and prints the service's record there as KEY=VALUE lines:
# current_state (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN), plugin_output,
# long_plugin_output (line feeds as "\n"), performance_data, last_check.
#
# start-prometheus: node_exporter with only its textfile collector on
# NODE_PORT, Prometheus on PROMETHEUS_PORT scraping it every second (ports
# not given are chosen among free ones). A file written to
# DIR/prometheus/textfile as NAME.prom is what node_exporter offers.
# query: prints Prometheus's JSON answer to an instant query.
# wait-query: the same once the answer has a sample, or with VALUE once the
# first sample's value is VALUE (up to a minute; then it prints the last
# answer and fails).
#
# stop ends what start-nagios and start-prometheus began, by pid.
# DIR/env, for scripts to source: NODE_PORT, PROMETHEUS_PORT, TEXTFILE_DIR
# after start-prometheus; NAGIOS_STATUS after start-nagios.
set -euo pipefail

# shellcheck source=scripts/rig-common.sh
source "$(cd "$(dirname "$0")" && pwd)/rig-common.sh"

usage() {
  cat >&2 <<USAGE
usage: $0 start-nagios DIR SERVICE COMMAND [SERVICE COMMAND ...]
       $0 set-command DIR SERVICE COMMAND | check DIR SERVICE | stop-nagios DIR
       $0 start-prometheus DIR [NODE_PORT PROMETHEUS_PORT]
       $0 query DIR PROMQL | wait-query DIR PROMQL [VALUE] | stop-prometheus DIR
       $0 stop DIR
USAGE
  exit 2
}

fail() {
  echo "monitoring-engines: $*" >&2
  exit 1
}

# Ends a process by the pid in FILE, if its command line has TEXT, and waits
# for it to go.
end_by_pid_file() {
  local file=$1 text=$2 pid
  if running "$file" "$text"; then
    pid=$(tr -dc '0-9' < "$file")
    if kill -TERM "$pid" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$file"
}

# DIR as an absolute path, the form the servers' command lines have.
absolute() { mkdir -p "$1" && (cd "$1" && pwd); }

# ---- Nagios ----

# The wrapper of SERVICE's check: its command line, run by bash.
write_check() {
  local nagios=$1 service=$2 command=$3
  [[ $service =~ ^[A-Za-z0-9_-]+$ ]] || fail "a service's name is letters, digits, _ and -: $service"
  printf '#!/usr/bin/env bash\n%s\n' "$command" > "$nagios/checks/$service.sh.part"
  chmod 755 "$nagios/checks/$service.sh.part"
  mv "$nagios/checks/$service.sh.part" "$nagios/checks/$service.sh"
}

setup_nagios() {
  local nagios=$1
  shift
  mkdir -p "$nagios"/{etc,var,rw,checks,spool}
  local user group
  user=$(id -un) group=$(id -gn)
  cat > "$nagios/etc/nagios.cfg" <<CONF
cfg_file=$nagios/etc/objects.cfg
log_file=$nagios/var/nagios.log
object_cache_file=$nagios/var/objects.cache
precached_object_file=$nagios/var/objects.precache
status_file=$nagios/var/status.dat
status_update_interval=1
state_retention_file=$nagios/var/retention.dat
retain_state_information=0
lock_file=$nagios/var/nagios.lock
temp_file=$nagios/var/nagios.tmp
temp_path=$nagios/var
check_result_path=$nagios/spool
check_result_reaper_frequency=1
command_file=$nagios/rw/nagios.cmd
query_socket=$nagios/rw/query.sock
check_external_commands=1
nagios_user=$user
nagios_group=$group
check_workers=1
use_syslog=0
log_initial_states=0
enable_notifications=0
enable_flap_detection=0
process_performance_data=0
CONF
  local days=""
  for day in sunday monday tuesday wednesday thursday friday saturday; do
    days+="  $day 00:00-24:00"$'\n'
  done
  {
    cat <<CONF
define timeperiod {
  timeperiod_name always
  alias always
$days}
define command {
  command_name host_up
  command_line /bin/true
}
define contact {
  contact_name nobody
  host_notifications_enabled 0
  service_notifications_enabled 0
  host_notification_period always
  service_notification_period always
  host_notification_options n
  service_notification_options n
  host_notification_commands host_up
  service_notification_commands host_up
}
define host {
  host_name loopback
  address 127.0.0.1
  check_command host_up
  max_check_attempts 1
  check_period always
  contacts nobody
  notification_period always
  notifications_enabled 0
  active_checks_enabled 0
}
CONF
    while [ $# -gt 0 ]; do
      cat <<CONF
define command {
  command_name check_$1
  command_line $nagios/checks/$1.sh
}
define service {
  host_name loopback
  service_description $1
  check_command check_$1
  max_check_attempts 1
  check_interval 1440
  retry_interval 1440
  notification_interval 1440
  check_period always
  contacts nobody
  notification_period always
  notifications_enabled 0
}
CONF
      shift 2
    done
  } > "$nagios/etc/objects.cfg"
}

start_nagios() {
  local dir=$1
  shift
  if [ $# -lt 2 ] || [ $(($# % 2)) -ne 0 ]; then usage; fi
  local nagios=$dir/nagios
  ! running "$nagios/run.pid" "$nagios/etc/nagios.cfg" || fail "Nagios in $dir is running already"
  rm -rf "$nagios"
  setup_nagios "$nagios" "$@"
  while [ $# -gt 0 ]; do write_check "$nagios" "$1" "$2"; shift 2; done
  nagios4 -v "$nagios/etc/nagios.cfg" > "$nagios/var/verify.log" 2>&1 ||
    { cat "$nagios/var/verify.log" >&2; fail "Nagios finds its configuration wrong"; }
  nagios4 "$nagios/etc/nagios.cfg" > "$nagios/var/nagios.out" 2>&1 &
  echo $! > "$nagios/run.pid"
  local tries=300
  # Ready once its command file is open and its status record written.
  until [ -p "$nagios/rw/nagios.cmd" ] && [ -s "$nagios/var/status.dat" ]; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || ! running "$nagios/run.pid" "$nagios/etc/nagios.cfg"; then
      tail -20 "$nagios/var/nagios.out" "$nagios/var/nagios.log" >&2 2>/dev/null || true
      stop_nagios "$dir"
      fail "Nagios did not start; see $nagios/var"
    fi
    sleep 0.1
  done
  set_env "$dir/env" NAGIOS_STATUS "$nagios/var/status.dat"
}

# The service's record in status.dat as KEY=VALUE lines.
service_record() {
  awk -v service="$2" '
    /^servicestatus \{/ { inside = 1; n = 0; mine = 0; next }
    inside && /^\t}/ { if (mine) { for (i = 1; i <= n; i++) print lines[i] } inside = 0; next }
    inside {
      line = $0; sub(/^\t/, "", line); lines[++n] = line
      if (line == "service_description=" service) mine = 1
    }' "$1"
}

record_value() { sed -n "s/^$2=//p" <<< "$1" | head -1; }

check_service() {
  local dir=$1 service=$2 nagios=$1/nagios
  running "$nagios/run.pid" "$nagios/etc/nagios.cfg" || fail "Nagios in $dir is not running"
  [ -x "$nagios/checks/$service.sh" ] || fail "no service $service"
  local before
  before=$(record_value "$(service_record "$nagios/var/status.dat" "$service")" last_check)
  before=${before:-0}
  # Its last check dates from a whole second: the forced one from a later second.
  while [ "$(date +%s)" -le "$before" ]; do sleep 0.05; done
  local now
  now=$(date +%s)
  timeout 10 bash -c 'printf "[%s] SCHEDULE_FORCED_SVC_CHECK;loopback;%s;%s\n" "$1" "$2" "$1" > "$3"' \
    _ "$now" "$service" "$nagios/rw/nagios.cmd" || fail "Nagios took no command"
  local tries=600 record last
  while :; do
    record=$(service_record "$nagios/var/status.dat" "$service")
    last=$(record_value "$record" last_check)
    [ "${last:-0}" -lt "$now" ] || break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "no result of $service within a minute; see $nagios/var/nagios.log"
    sleep 0.1
  done
  local key
  for key in current_state plugin_output long_plugin_output performance_data last_check; do
    printf '%s=%s\n' "$key" "$(record_value "$record" "$key")"
  done
}

set_command() {
  local dir=$1 service=$2
  [ -x "$dir/nagios/checks/$service.sh" ] || fail "no service $service"
  write_check "$dir/nagios" "$service" "$3"
}

stop_nagios() { end_by_pid_file "$1/nagios/run.pid" "$1/nagios/etc/nagios.cfg"; }

# ---- node_exporter and Prometheus ----

start_prometheus() {
  local dir=$1 node_port=${2:-} prometheus_port=${3:-} prometheus=$1/prometheus
  ! running "$prometheus/node.pid" "$prometheus/textfile" ||
    fail "node_exporter in $dir is running already"
  [ -n "$node_port" ] || node_port=$(unused_port)
  [ -n "$prometheus_port" ] || prometheus_port=$(unused_port "$node_port")
  ! accepts 127.0.0.1 "$node_port" || fail "port $node_port is in use"
  ! accepts 127.0.0.1 "$prometheus_port" || fail "port $prometheus_port is in use"
  mkdir -p "$prometheus"/{textfile,data,log}
  prometheus-node-exporter --web.listen-address="127.0.0.1:$node_port" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$prometheus/textfile" \
    > "$prometheus/log/node.log" 2>&1 &
  echo $! > "$prometheus/node.pid"
  cat > "$prometheus/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$node_port']
CONF
  prometheus --config.file="$prometheus/prometheus.yml" --storage.tsdb.path="$prometheus/data" \
    --web.listen-address="127.0.0.1:$prometheus_port" --log.level=warn \
    > "$prometheus/log/prometheus.log" 2>&1 &
  echo $! > "$prometheus/prometheus.pid"
  set_env "$dir/env" NODE_PORT "$node_port"
  set_env "$dir/env" PROMETHEUS_PORT "$prometheus_port"
  set_env "$dir/env" TEXTFILE_DIR "$prometheus/textfile"
  local tries=300
  until wait_for_port "$node_port" &&
    curl -sf "http://127.0.0.1:$prometheus_port/-/ready" > /dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || ! running "$prometheus/node.pid" "$prometheus/textfile" ||
      ! running "$prometheus/prometheus.pid" "$prometheus/prometheus.yml"; then
      tail -20 "$prometheus/log/node.log" "$prometheus/log/prometheus.log" >&2 2>/dev/null || true
      stop_prometheus "$dir"
      fail "node_exporter or Prometheus did not start; see $prometheus/log"
    fi
    sleep 0.1
  done
}

query() {
  local port
  port=$(env_value "$1/env" PROMETHEUS_PORT)
  [ -n "$port" ] || fail "no Prometheus was started in $1"
  curl -sfG "http://127.0.0.1:$port/api/v1/query" --data-urlencode "query=$2"
}

# Whether the JSON answer on standard input has a sample (with $1: whose
# first value is $1).
answer_has() {
  python3 -c '
import json, sys
answer = json.load(sys.stdin)
result = answer.get("data", {}).get("result", [])
if answer.get("status") != "success" or not result:
    sys.exit(1)
first = result[0]
value = first["value"][1] if "value" in first else None
sys.exit(0 if len(sys.argv) < 2 or value == sys.argv[1] else 1)
' "$@"
}

wait_query() {
  local dir=$1 promql=$2 answer="" tries=600
  shift 2
  while :; do
    answer=$(query "$dir" "$promql" || true)
    ! answer_has "$@" <<< "$answer" 2>/dev/null || break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "$answer"; fail "no such answer to $promql within a minute"; }
    sleep 0.1
  done
  echo "$answer"
}

stop_prometheus() {
  end_by_pid_file "$1/prometheus/prometheus.pid" "$1/prometheus/prometheus.yml"
  end_by_pid_file "$1/prometheus/node.pid" "$1/prometheus/textfile"
}

case "${1:-}" in
  start-nagios) [ $# -ge 4 ] || usage; start_nagios "$(absolute "$2")" "${@:3}" ;;
  set-command) [ $# -eq 4 ] || usage; set_command "$(absolute "$2")" "$3" "$4" ;;
  check) [ $# -eq 3 ] || usage; check_service "$(absolute "$2")" "$3" ;;
  stop-nagios) [ $# -eq 2 ] || usage; stop_nagios "$(absolute "$2")" ;;
  start-prometheus) [ $# -eq 2 ] || [ $# -eq 4 ] || usage; start_prometheus "$(absolute "$2")" "${@:3}" ;;
  query) [ $# -eq 3 ] || usage; query "$(absolute "$2")" "$3" ;;
  wait-query) [ $# -eq 3 ] || [ $# -eq 4 ] || usage; wait_query "$(absolute "$2")" "${@:3}" ;;
  stop-prometheus) [ $# -eq 2 ] || usage; stop_prometheus "$(absolute "$2")" ;;
  stop) [ $# -eq 2 ] || usage; stop_nagios "$(absolute "$2")"; stop_prometheus "$(absolute "$2")" ;;
  *) usage ;;
esac
