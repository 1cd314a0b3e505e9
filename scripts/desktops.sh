#!/usr/bin/env bash
# The desktop matrix: the optimised Linux tray and the sample agent on the
# desktops people use, headless, checked as a user would see them.
#
#   scripts/desktops.sh [HOST|all]... [--runs N]
#
# HOST: xfce (xfce4-panel), waybar (on sway), gnome (GNOME Shell with its
# AppIndicator extension), kde (Plasma), mate (mate-panel's notification
# area), lxqt (lxqt-panel's status notifier), cinnamon (Cinnamon's XApp
# status applet, through xapp-sn-watcher), gnome-stock (GNOME Shell without
# the extension: no notification area).
#
# Each run starts the host and prints one line per check: the icon shown;
# green, red, green, grey, green following the agent ("connected false",
# "connected true", "drop", "stop", "start"); the open menu's rows read from
# the screen (OCR) equal to what the tray serves (GetLayout) after each
# change; Force Check-in reaching the agent; Exit Tray ending with status 0
# and the icon leaving the bar; then the timings and a table of every run.
# On gnome-stock instead: the tray's WARN, exactly one notification (seen on
# the bus going to GNOME Shell's notification server, and its banner read
# from the screen), and no icon. Screenshots go to build/desktops/HOST-RUN/.
# Installs what each host needs (GNOME, Plasma and Cinnamon are large: about
# 1.5 GB together). Needs root: the hosts run as an ordinary user,
# "kestrum-desk", each in a private mount namespace with its own agent
# socket, home and session bus (and for the shells a private system bus).
set -euo pipefail
cd "$(dirname "$0")/.."
hosts=() runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    all) hosts+=(xfce waybar gnome kde mate lxqt cinnamon gnome-stock) ;;
    xfce|waybar|gnome|kde|mate|lxqt|cinnamon|gnome-stock) hosts+=("$1") ;;
    *) echo "usage: scripts/desktops.sh [xfce|waybar|gnome|kde|mate|lxqt|cinnamon|gnome-stock|all]... [--runs N]" >&2
       exit 2 ;;
  esac
  shift
done
[ ${#hosts[@]} -gt 0 ] || hosts=(xfce waybar gnome kde mate lxqt cinnamon gnome-stock)
if [ "$(id -u)" -ne 0 ]; then echo "scripts/desktops.sh needs root" >&2; exit 2; fi

# What each host needs, on top of the build's own packages: xfce and sway
# with what Debian recommends beside them, the others without (their
# recommendations are whole desktops).
packages=(cmake ninja-build g++ libasio-dev libsystemd-dev pkg-config dbus python3-dbus
          imagemagick tesseract-ocr tesseract-ocr-eng util-linux)
bare=()
for h in "${hosts[@]}"; do
  case $h in
    xfce) packages+=(xvfb xdotool xfce4-panel libx11-6) ;;
    waybar) packages+=(sway waybar grim libwayland-bin libwayland-dev gcc) ;;
    gnome) packages+=(xvfb xdotool libx11-6)
           bare+=(gnome-shell gnome-shell-extension-appindicator libgl1-mesa-dri
                  dconf-gsettings-backend) ;;
    kde) packages+=(xvfb xdotool libx11-6)
         bare+=(plasma-workspace plasma-desktop kwin-x11 libgl1-mesa-dri) ;;
    mate) packages+=(xvfb xdotool libx11-6)
          bare+=(mate-panel dconf-gsettings-backend) ;;
    lxqt) packages+=(xvfb xdotool libx11-6)
          bare+=(lxqt-panel) ;;
    cinnamon) packages+=(xvfb xdotool libx11-6)
              bare+=(cinnamon xapp-sn-watcher libgl1-mesa-dri dconf-gsettings-backend) ;;
    gnome-stock) packages+=(xvfb xdotool libx11-6 dbus-bin)
                 # gjs runs GNOME Shell's notification service (as in every
                 # GNOME install).
                 bare+=(gnome-shell gjs libgl1-mesa-dri dconf-gsettings-backend) ;;
  esac
done
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t need < <(missing "${packages[@]}")
mapfile -t need_bare < <(missing "${bare[@]}")
if [ ${#need[@]} -gt 0 ] || [ ${#need_bare[@]} -gt 0 ]; then
  echo "Installing: ${need[*]} ${need_bare[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  [ ${#need[@]} -eq 0 ] || apt-get install -y -qq "${need[@]}" >/dev/null
  [ ${#need_bare[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need_bare[@]}" >/dev/null
fi

# The tray as it ships (optimised), the sample agent, and for sway a virtual
# pointer to click with.
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF >/dev/null
cmake --build build/linux --target kestrum-tray kestrum-agent-sim >/dev/null
if [[ " ${hosts[*]} " == *" waybar "* ]]; then
  mkdir -p build/vpointer
  wayland-scanner client-header scripts/lib/vpointer/virtual-pointer.xml \
    build/vpointer/virtual-pointer-client.h
  wayland-scanner private-code scripts/lib/vpointer/virtual-pointer.xml \
    build/vpointer/virtual-pointer.c
  gcc -O2 -Wall -Ibuild/vpointer -o build/vpointer/vpointer scripts/lib/vpointer/vpointer.c \
    build/vpointer/virtual-pointer.c -lwayland-client
fi

user=kestrum-desk
id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
uid=$(id -u "$user") gid=$(id -g "$user")
mkdir -p /run/kestrum /run/systemd /run/dbus

table=()
status=0
for h in "${hosts[@]}"; do
  for run in $(seq 1 "$runs"); do
    out="$PWD/build/desktops/$h-$run"
    rm -rf "$out" && mkdir -p "$out" && chown "$uid:$gid" "$out"
    echo "== $h, run $run"
    result=0
    unshare --mount --propagation private bash scripts/lib/desktop_session.sh \
      "$h" "$user" "$out" "$PWD" | tee "$out/result.txt" || result=$?
    summary=$(tail -n 1 "$out/result.txt")
    table+=("$summary")
    [ $result -eq 0 ] || status=1
  done
done

echo
echo "== The matrix"
printf '%s\n' "${table[@]}" | python3 scripts/lib/desktop_table.py
exit $status
