#!/usr/bin/env bash
# Soak and fault figures (not in CI; about 5 minutes natively, 15 more with
# Wine). Builds an optimised kestrum-linkwatch and runs it against hostile
# agents of scripts/soak.py's own: 1000 agent restarts, a 30-second flood, an
# endless line, slow, silent and never-reading agents, garbage. With --wine,
# it also builds the Windows tree and restarts the sample agent 200 times
# under a running kestrum-tray.exe. Other options go to soak.py
# (--restarts N, --flood-seconds S, --only restarts,flood,...).
set -euo pipefail
cd "$(dirname "$0")/.."
wine=0
args=()
for a in "$@"; do
  if [ "$a" = --wine ]; then wine=1; else args+=("$a"); fi
done
scripts/install-deps.sh test
cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF >/dev/null
cmake --build build/soak --target kestrum-linkwatch >/dev/null
if [ $wine -eq 1 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target kestrum-tray kestrum-agent-sim proc_stats >/dev/null
  export WINEPREFIX="$PWD/build/windows/wineprefix"
  . scripts/lib/session.sh
  [ -n "${DISPLAY:-}" ] || { start_xvfb; trap 'kill $XVFB_PID 2>/dev/null; wineserver -k' EXIT; }
  args+=(--wine build/windows/wine-run.sh build/windows/src/kestrum-tray.exe
         build/windows/src/kestrum-agent-sim.exe build/windows/tests/proc_stats.exe)
fi
exec python3 scripts/soak.py build/soak/src/kestrum-linkwatch "${args[@]}"
