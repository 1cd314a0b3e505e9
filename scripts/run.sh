#!/usr/bin/env bash
# The program's main job: Kestrum Tray against the sample agent, with the
# tray's log on this terminal.
#
#   scripts/run.sh        the Linux tray, this machine's own program
#   scripts/run.sh wine   the Windows program under Wine
#
# With DISPLAY set, the icon appears in your desktop's panel (for Wine: in
# its notification area, or Wine's own tray window). Without one, a private
# Xvfb with a headless panel is started and screenshots of the icon and of
# its open menu are written to build/run/. Lines of standard input (typed,
# or piped: printf 'connected false\n' | scripts/run.sh) go to the sample
# agent as scenario commands (see the README); Ctrl-C, "quit" or the end of
# the input ends everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-linux}" in
  linux) ;;
  wine) exec scripts/lib/run_wine.sh ;;
  *) echo "usage: scripts/run.sh [wine]" >&2; exit 2 ;;
esac

scripts/install-deps.sh run
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF >/dev/null
cmake --build build/linux --target kestrum-tray kestrum-agent-sim

# The agent's socket is /run/kestrum/agent.sock. The sample agent serves it
# in a private mount namespace (a tmpfs over /run/kestrum), so a real agent on
# this machine is neither disturbed nor mistaken for the sample.
if [ ! -d /run/kestrum ]; then
  if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/kestrum; else sudo mkdir -p /run/kestrum; fi
fi
run_dir="$PWD/build/run"
mkdir -p "$run_dir"
ns=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --mount --propagation private)

if [ -n "${DISPLAY:-}" ]; then
  exec "${ns[@]}" scripts/lib/run_linux.sh "$run_dir" yours
fi

# Headless: a private display, HOME and session bus, and a panel on them.
. scripts/lib/panel.sh
home=$(mktemp -d /tmp/kestrum-run-XXXXXX)
write_panel_config "$home/.config"
. scripts/lib/session.sh
start_xvfb
trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$home"' EXIT
echo "No display: started Xvfb on $DISPLAY with a panel; screenshots go to $run_dir"
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" NO_AT_BRIDGE=1 \
  "${ns[@]}" dbus-run-session -- scripts/lib/run_linux.sh "$run_dir" headless || status=$?
exit $status
