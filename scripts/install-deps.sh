#!/usr/bin/env bash
# Installs the Debian packages a task needs, and nothing when they are all
# there already. Usage: install-deps.sh [run|test|package|bench|fuzz]...
set -euo pipefail

packages=(cmake ninja-build g++ python3)
for what in "${@:-test}"; do
  case "$what" in
    # The Windows build and Wine, with Xvfb, xdotool and ImageMagick to show
    # and drive the tray without a desktop.
    run) packages+=(libasio-dev libgtest-dev g++-mingw-w64-x86-64-posix mingw-w64 wine wine64
                    xvfb xdotool imagemagick procps libsystemd-dev pkg-config dbus xfce4-panel
                    fonts-dejavu-core) ;;
    test) packages+=(libasio-dev libgtest-dev g++-mingw-w64-x86-64-posix mingw-w64
                     wine wine64 xvfb xdotool imagemagick procps
                     libsystemd-dev pkg-config dbus python3-dbus python3-gi xfce4-panel
                     fonts-dejavu-core) ;;
    # Release artifacts: both builds, the installer, the package and their
    # checks.
    package) packages+=(libasio-dev g++-mingw-w64-x86-64-posix mingw-w64 libsystemd-dev pkg-config
                        wixl msitools osslsigncode lintian dpkg-dev zip xz-utils) ;;
    bench) packages+=(libasio-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev) ;;
    fuzz) packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev) ;;
    *) echo "install-deps.sh: unknown set '$what'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
