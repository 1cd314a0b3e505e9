#!/bin/bash
# Runs panel_test.py against a real xfce4-panel under a private Xvfb: in a
# private mount namespace (a tmpfs on /run/kestrum: the agent's socket is the
# test's own), with a private HOME and XDG_CONFIG_HOME set before the session
# bus starts (the panel's settings daemon is started by the bus and takes
# its environment), holding a one-panel configuration with the systray.
# Needs root, as CI has. Usage: panel_test.sh TRAY SIM OUTDIR
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then echo "needs root for a private /run/kestrum"; exit 77; fi
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d /tmp/kestrum-panel-XXXXXX)
. "$here/../../scripts/lib/panel.sh"
write_panel_config "$home/.config"
# A private display.
. "$here/../../scripts/lib/session.sh"
start_xvfb
trap 'kill $XVFB_PID 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p /run/kestrum
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" NO_AT_BRIDGE=1 \
  unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run/kestrum &&
    exec dbus-run-session -- /usr/bin/python3 "$0" "$@"' "$here/panel_test.py" "$@" || status=$?
exit $status
