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
conf="$home/.config/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$conf"
cat >"$conf/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="size" type="uint" value="30"/>
      <property name="length" type="uint" value="100"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
XML
# A private display: Xvfb picks a free one and says which.
exec 4< <(Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>&1 >/dev/null 2>&1)
read -r -t 30 display <&4
xvfb=$(pgrep -n -x Xvfb)
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p /run/kestrum
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" DISPLAY=":$display" NO_AT_BRIDGE=1 \
  unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run/kestrum &&
    exec dbus-run-session -- /usr/bin/python3 "$0" "$@"' "$here/panel_test.py" "$@" || status=$?
exit $status
