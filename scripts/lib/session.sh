# Sourced by the scripts that run the tray under Wine.

# Starts a private Xvfb on a free display; exports DISPLAY and sets XVFB_PID.
start_xvfb() {
  local n
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      export DISPLAY=":$n"
      Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      sleep 1
      return 0
    fi
  done
  echo "no free X display between :90 and :120" >&2
  return 1
}

# Starts the sample agent under Wine, fed from a named pipe in DIR that file
# descriptor 3 writes into (one scenario command per line), its output in
# LOG. Sets AGENT_PID.
start_agent_sim() {
  local dir=$1 log=$2
  rm -f "$dir/agent.in"
  mkfifo "$dir/agent.in"
  "$wine_run" build/windows/src/kestrum-agent-sim.exe <"$dir/agent.in" >"$log" 2>&1 &
  AGENT_PID=$!
  exec 3>"$dir/agent.in"
}
