#!/usr/bin/env bash
# One run of the desktop matrix as the ordinary user: the host's settings,
# a private display (X11 hosts), the session bus, and the checks
# (desktop_matrix.py). Started by desktop_session.sh.
# Usage: desktop_user.sh HOST OUTDIR SOURCE_DIR
set -euo pipefail
host=$1 out=$2 src=$3
cd "$src"
tray=build/linux/src/kestrum-tray sim=build/linux/src/kestrum-agent-sim
mkdir -p "$XDG_CONFIG_HOME"
case $host in
  xfce)
    . scripts/lib/panel.sh
    write_panel_config "$XDG_CONFIG_HOME" ;;
  waybar)
    # Headless sway (no input device, software rendering), an 800 x 600
    # output, and waybar with its tray at 24 px.
    mkdir -p "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/waybar"
    printf 'output HEADLESS-1 mode 800x600\nxwayland disable\n' >"$XDG_CONFIG_HOME/sway/config"
    printf '{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": {"icon-size": 24, "spacing": 4}}\n' \
      >"$XDG_CONFIG_HOME/waybar/config"
    export KESTRUM_SWAY_CONFIG="$XDG_CONFIG_HOME/sway/config"
    export KESTRUM_WAYBAR_CONFIG="$XDG_CONFIG_HOME/waybar/config"
    export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman ;;
  gnome|gnome-stock)
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11 LIBGL_ALWAYS_SOFTWARE=1 ;;
  mate)
    export XDG_CURRENT_DESKTOP=MATE ;;
  lxqt)
    # One panel at the top with the status notifier alone.
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    printf 'panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\npanelSize=30\niconSize=22\n\n[statusnotifier]\nalignment=Right\ntype=statusnotifier\n' \
      >"$XDG_CONFIG_HOME/lxqt/panel.conf"
    export XDG_CURRENT_DESKTOP=LXQt QT_QPA_PLATFORM=xcb ;;
  cinnamon)
    export XDG_CURRENT_DESKTOP=X-Cinnamon XDG_SESSION_TYPE=x11 LIBGL_ALWAYS_SOFTWARE=1 ;;
  kde)
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
      XDG_SESSION_TYPE=x11 LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb ;;
esac
if [ "$host" != waybar ]; then
  . scripts/lib/session.sh
  start_xvfb
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
fi
vpointer=$PWD/build/vpointer/vpointer
dbus-run-session -- bash -c '
  host=$1; shift
  # Services the bus starts (dconf, kactivitymanagerd) take its environment.
  dbus-update-activation-environment DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    KDE_FULL_SESSION KDE_SESSION_VERSION QT_QPA_PLATFORM LIBGL_ALWAYS_SOFTWARE 2>/dev/null || true
  if [ "$host" = gnome ]; then
    gsettings set org.gnome.shell disable-user-extensions false
    gsettings set org.gnome.shell enabled-extensions "[\"ubuntu-appindicators@ubuntu.com\"]"
    gsettings set org.gnome.shell welcome-dialog-last-shown-version "999"
  elif [ "$host" = gnome-stock ]; then
    # GNOME as it ships: no extension.
    gsettings set org.gnome.shell enabled-extensions "[]"
    gsettings set org.gnome.shell welcome-dialog-last-shown-version "999"
  fi
  exec python3 scripts/lib/desktop_matrix.py "$host" "$@"' sh "$host" "$PWD/$tray" "$PWD/$sim" \
  "$out" "$vpointer"
