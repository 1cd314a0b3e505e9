#!/usr/bin/env bash
# scripts/run.sh wine: Kestrum Tray (the Windows program) running under Wine
# against the sample agent, with the tray's log on this terminal.
#
# With DISPLAY set, the icon appears in your desktop's notification area (or
# Wine's own tray window). Without one, a private Xvfb is started and
# screenshots of the tray and of its open menu are written to build/run/.
# Lines of standard input (typed, or piped from a file) go to the sample
# agent as scenario commands (see the README); Ctrl-C, "quit" or the end of
# the input ends everything this script started.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh run
cmake --preset windows >/dev/null
cmake --build --preset windows --target kestrum-tray kestrum-agent-sim

run_dir="$PWD/build/run"
mkdir -p "$run_dir"
export WINEPREFIX="$PWD/build/windows/wineprefix"
wine_run="$PWD/build/windows/wine-run.sh"
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. scripts/lib/session.sh
headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  start_xvfb
  pids+=("$XVFB_PID")
  echo "No display: started Xvfb on $DISPLAY; screenshots go to $run_dir"
fi
# A wineserver started earlier without this display would serve no tray.
wineserver -k 2>/dev/null || true

# The sample agent, fed from a pipe that this terminal's lines go into.
start_agent_sim "$run_dir" "$run_dir/agent-sim.log" "$wine_run" build/windows/src/kestrum-agent-sim.exe
pids+=("$AGENT_PID")
echo "Sample agent started (its log: $run_dir/agent-sim.log)"

# The tray, its log on this terminal and in build/run/tray.log.
: >"$run_dir/tray.log"
KESTRUM_LOG="${KESTRUM_LOG:-kestrum_tray=debug}" "$wine_run" build/windows/src/kestrum-tray.exe \
  > >(tee "$run_dir/tray.log") 2>&1 &
tray_pid=$!
pids+=($tray_pid)

if [ $headless -eq 1 ]; then
  for _ in $(seq 1 300); do
    grep -q "Updated status" "$run_dir/tray.log" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
  tray_window=$(xdotool search --sync --onlyvisible --name '^Wine System Tray$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$tray_window")"
  import -window root -crop "$((WIDTH + 8))x$((HEIGHT + 8))+$((X > 4 ? X - 4 : 0))+$((Y > 4 ? Y - 4 : 0))" "$run_dir/tray.png"
  # A right click on the icon opens the menu.
  xdotool mousemove $((X + HEIGHT / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 1.5
  import -window root -crop 320x260+0+0 "$run_dir/menu.png"
  xdotool key Escape
  echo "Screenshots: $run_dir/tray.png and $run_dir/menu.png"
fi

# In a headless run, the icon as it is after each command.
shot_now() {
  import -window root -crop "$((WIDTH + 8))x$((HEIGHT + 8))+$((X > 4 ? X - 4 : 0))+$((Y > 4 ? Y - 4 : 0))" "$run_dir/tray-now.png"
}
if [ $headless -eq 1 ]; then forward_to_agent "$run_dir/tray.log" shot_now; else forward_to_agent "$run_dir/tray.log"; fi
[ $headless -eq 1 ] && [ -f "$run_dir/tray-now.png" ] &&
  echo "The icon after the last command: $run_dir/tray-now.png"
