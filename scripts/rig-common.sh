# shellcheck shell=bash
# What the scripts that start servers for the tests share (real-cache.sh,
# monitoring-engines.sh): ports, KEY=VALUE files and processes by pid.
# Sourced, not run.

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

# The value of KEY in FILE (KEY=VALUE lines), or nothing.
env_value() { sed -n "s/^$2=//p" "$1" 2>/dev/null | tail -1; }

# Sets KEY=VALUE in FILE, replacing an earlier value.
set_env() {
  local file=$1 key=$2 value=$3
  touch "$file"
  sed -i "/^$key=/d" "$file"
  printf '%s=%s\n' "$key" "$value" >> "$file"
}

# Prints a TCP port below the kernel's ephemeral range that no socket on the
# machine uses and that is not among the arguments.
unused_port() {
  local used port
  used=$(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true)
  while :; do
    port=$((20000 + RANDOM % 12000))
    case " $* " in *" $port "*) continue ;; esac
    ! grep -qx "$(printf '%04X' "$port")" <<< "$used" || continue
    echo "$port"
    return
  done
}

# Whether the pid in FILE is a live process whose command line has TEXT.
running() {
  local pid
  [ -s "$1" ] || return 1
  pid=$(tr -dc '0-9' < "$1")
  [ -n "$pid" ] && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2"
}
