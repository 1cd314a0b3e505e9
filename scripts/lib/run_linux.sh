#!/usr/bin/env bash
# scripts/run.sh, inside its private mount namespace: the sample agent and the
# Linux tray, standard input forwarded to the agent. Usage: run_linux.sh
# RUN_DIR yours|headless (headless: start a panel and take screenshots).
set -euo pipefail
run_dir=$1 panel=$2
mount -t tmpfs tmpfs /run/kestrum
pids=()
cleanup() {
  trap - EXIT INT TERM
  # The tray first, so its last lines are "Kestrum Tray exiting".
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$panel" = headless ]; then
  xfce4-panel --disable-wm-check >"$run_dir/panel.log" 2>&1 &
  pids+=($!)
fi
. scripts/lib/session.sh
start_agent_sim "$run_dir" "$run_dir/agent-sim.log" build/linux/src/kestrum-agent-sim
agent=$AGENT_PID
echo "Sample agent started (its log: $run_dir/agent-sim.log)"

: >"$run_dir/tray.log"
KESTRUM_LOG="${KESTRUM_LOG:-kestrum_tray=debug,kestrum_tray::tray=trace}" build/linux/src/kestrum-tray \
  > >(tee "$run_dir/tray.log") 2>&1 &
pids=($! "${pids[@]}" "$agent")

wait_log() {  # TEXT: until the tray's log holds TEXT (at most 30 s)
  for _ in $(seq 1 300); do
    grep -q "$1" "$run_dir/tray.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
if [ "$panel" = headless ] && wait_log "Tray icon created" && wait_log "Updated status"; then
  # The icon: the right end of the panel along the top of the screen.
  sleep 0.5
  import -window root -depth 8 -crop 400x30+624+0 "$run_dir/linux-panel.png"
  xdotool mousemove 1000 15 click 3
  if wait_log "Popup menu about to show"; then
    sleep 0.5
    import -window root -depth 8 -crop 400x260+624+0 "$run_dir/linux-menu.png"
    xdotool key Escape
    echo "Screenshots: $run_dir/linux-panel.png and $run_dir/linux-menu.png"
  fi
fi

# In a headless run, the icon as it is after each command.
shot_now() { import -window root -depth 8 -crop 400x30+624+0 "$run_dir/linux-panel-now.png"; }
if [ "$panel" = headless ]; then forward_to_agent "$run_dir/tray.log" shot_now; else forward_to_agent "$run_dir/tray.log"; fi
[ "$panel" = headless ] && [ -f "$run_dir/linux-panel-now.png" ] &&
  echo "The icon after the last command: $run_dir/linux-panel-now.png"
