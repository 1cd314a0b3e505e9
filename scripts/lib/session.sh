# Sourced by the scripts that run the tray on a private display.

# Starts a private Xvfb; exports DISPLAY and sets XVFB_PID. Xvfb picks a free
# display itself and names it (-displayfd) once it takes clients, so nothing
# here guesses a number or waits a fixed time.
start_xvfb() {
  local display
  exec 9< <(exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>&1 >/dev/null 2>&1)
  XVFB_PID=$!
  if ! read -r -t 30 display <&9; then
    exec 9<&-
    echo "Xvfb did not start" >&2
    return 1
  fi
  exec 9<&-
  export DISPLAY=":$display"
}

# Starts the sample agent (COMMAND...: the program and its arguments), fed
# from a named pipe in DIR that file descriptor 3 writes into (one scenario
# command per line), its output in LOG. Sets AGENT_PID.
start_agent_sim() {
  local dir=$1 log=$2
  shift 2
  rm -f "$dir/agent.in"
  mkfifo "$dir/agent.in"
  "$@" <"$dir/agent.in" >"$log" 2>&1 &
  AGENT_PID=$!
  exec 3>"$dir/agent.in"
}

# Forwards standard input's lines to the sample agent (descriptor 3) until
# "quit" or the end of the input. With AFTER... given, runs it after each
# line once the tray's LOG shows that the tray took the agent's change (or
# after 10 s).
forward_to_agent() {
  local log=$1 line before
  shift
  updates() { grep -c "Updated status\|Updated policy\|Disconnected from agent" "$log" || true; }
  echo "Type sample-agent commands (for example: connected false, error Server down, drop); Ctrl-C ends."
  while IFS= read -r line; do
    before=$(updates)
    printf '%s\n' "$line" >&3
    [ "$line" = quit ] && break
    if [ $# -gt 0 ]; then
      for _ in $(seq 1 100); do [ "$(updates)" -gt "$before" ] && break; sleep 0.1; done
      "$@"
    fi
  done
}
