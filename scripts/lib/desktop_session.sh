#!/usr/bin/env bash
# One run of the desktop matrix, inside a private mount namespace (as root):
# the user's own agent socket folder, and for the shells (GNOME, Plasma,
# Cinnamon) an empty
# /run/systemd (so they take their logind-less path) and a private system
# bus; then, as the user, a private home, display (X11 hosts) or runtime
# folder (sway), session bus and the matrix's checks.
# Usage: desktop_session.sh HOST USER OUTDIR SOURCE_DIR
set -euo pipefail
host=$1 user=$2 out=$3 src=$4
uid=$(id -u "$user") gid=$(id -g "$user")
mount -t tmpfs -o "uid=$uid,gid=$gid,mode=0755" tmpfs /run/kestrum
case $host in gnome|gnome-stock|kde|cinnamon) shell=1 ;; *) shell=0 ;; esac
if [ $shell -eq 1 ]; then
  mount -t tmpfs tmpfs /run/systemd
  mount -t tmpfs tmpfs /run/dbus
  dbus-daemon --system --fork --print-pid >/dev/null
fi
home=$(mktemp -d /tmp/kestrum-desk-XXXXXX)
runtime=$(mktemp -d /tmp/kestrum-run-XXXXXX)
chown "$uid:$gid" "$home" "$runtime"
chmod 0700 "$runtime"
# Whatever the host's session started (services the bus activated, a
# display) goes with the run.
trap 'pkill -KILL -u "$user" 2>/dev/null; rm -rf "$home" "$runtime"' EXIT
runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" \
  XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  bash "$src/scripts/lib/desktop_user.sh" "$host" "$out" "$src"
