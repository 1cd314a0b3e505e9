#!/usr/bin/env bash
# Measures the tray (not part of CI).
#
#   scripts/measure.sh         the Windows program under Wine against the
#                              sample agent: idle CPU time and context
#                              switches over 60 s while connected and
#                              untouched, the time from an agent push to the
#                              icon changing colour, the stripped exe size and
#                              the resident memory (needs a built windows
#                              preset)
#   scripts/measure.sh linux [IDLE_SECONDS]
#                              the Linux tray (the product build) on a private
#                              session bus, with a watcher and host of the
#                              script's own: start to the item registered,
#                              idle CPU and context switches (60 s), threads,
#                              resident, proportional and private memory (by
#                              mapping), and over 100 changes of the look the
#                              agent's write to the item's NewIcon (median,
#                              95th percentile), the CPU time and the signals
#                              each change cost
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = linux ]; then
  idle=${2:-60}
  cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF >/dev/null
  cmake --build build/linux --target kestrum-tray >/dev/null
  [ -d /run/kestrum ] || mkdir -p /run/kestrum
  ns=(unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --mount --propagation private)
  exec "${ns[@]}" sh -c 'mount -t tmpfs tmpfs /run/kestrum &&
    exec dbus-run-session -- /usr/bin/python3 scripts/measure_linux.py "$0" "$1"' \
    build/linux/src/kestrum-tray "$idle"
fi
export WINEPREFIX="$PWD/build/windows/wineprefix"
wine_run="$PWD/build/windows/wine-run.sh"
out="$PWD/build/measure"
mkdir -p "$out"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

. scripts/lib/session.sh
start_xvfb
pids+=("$XVFB_PID")
wineserver -k 2>/dev/null || true

start_agent_sim "$out" "$out/agent.log" "$wine_run" build/windows/src/kestrum-agent-sim.exe
pids+=("$AGENT_PID")
sleep 2
"$wine_run" build/windows/src/kestrum-tray.exe >"$out/tray.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q "Tray icon created" "$out/tray.log" && break; sleep 0.1; done
sleep 3

tray_pid=$(pgrep -f 'kestrum-tray.exe' | head -n 1)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$tray_pid/stat"; }
task_switches() {
  local s=0
  for t in /proc/$tray_pid/task/*; do
    s=$((s + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")))
  done
  echo $s
}
hz=$(getconf CLK_TCK)
c0=$(cpu_ticks); s0=$(task_switches)
sleep 60
c1=$(cpu_ticks); s1=$(task_switches)
echo "idle 60 s: CPU $(( (c1 - c0) * 1000 / hz )) ms, context switches $((s1 - s0)) (all threads)"
echo "resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$tray_pid/status)"

# Push a change and time until the icon in Wine's tray turns red.
window=$(xdotool search --onlyvisible --name '^Wine System Tray$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
px=$((X + HEIGHT / 2)); py=$((Y + HEIGHT / 2 - 2))
colour() { import -window root -crop "1x1+$px+$py" txt:- | tail -n 1 | grep -o 'srgb([0-9,]*)'; }
before=$(colour)
start=$(date +%s%N)
echo "connected false" >&3
for _ in $(seq 1 200); do
  now=$(colour)
  [ "$now" != "$before" ] && break
done
end=$(date +%s%N)
echo "push to icon change: $(( (end - start) / 1000000 )) ms (pixel $before -> $now, sampling included)"

strip_copy="$out/kestrum-tray.stripped.exe"
x86_64-w64-mingw32-strip -o "$strip_copy" build/windows/src/kestrum-tray.exe
echo "exe size: $(stat -c %s build/windows/src/kestrum-tray.exe) bytes, stripped $(stat -c %s "$strip_copy") bytes"
