# Helpers shared by the test service scripts in services/ (sourced, not run).

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Sets free_port to the first port from $1 on that is free and not taken by
# an earlier call.
taken=" "
next_free_port() {
  free_port=$1
  while port_in_use "$free_port" || [[ $taken == *" $free_port "* ]]; do free_port=$((free_port + 1)); done
  taken+="$free_port "
}

# Waits up to five seconds for a server to listen on port $1.
wait_listening() {
  for _ in $(seq 50); do port_in_use "$1" && return 0; sleep 0.1; done
  return 1
}

# Stops the process named in pid file $1 and waits for it to end.
stop_pidfile() {
  [[ -f $1 ]] || return 0
  local pid
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
