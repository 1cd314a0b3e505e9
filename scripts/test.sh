#!/usr/bin/env bash
# Builds and runs every test of both builds: the native build under
# AddressSanitizer and UBSan, the Windows build under Wine, and the release
# artifacts.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test || exit 1

status=0
run() {
  echo "== $*"
  "$@" || status=1
}

run_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" &&
    ctest --preset "$preset"
}

run run_build native

# The optimised Linux tray, as it ships, against a hostile client of the bus
# and hosts that cache its menu.
run_optimised_bus_tests() {
  cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF >/dev/null &&
    cmake --build build/linux --target kestrum-tray kestrum-agent-sim &&
    # Against the build as it ships, every call a client makes is answered
    # within 2 s, and the tray's peak memory stays under 64 MiB.
    echo "-- sni_hostile_test.py (optimised)"
    tests/linux/private_bus.sh tests/linux/sni_hostile_test.py build/linux/src/kestrum-tray \
      build/linux/src/kestrum-agent-sim --bound 2 --hwm-mib 64 || return 1
    echo "-- menu_cache_test.py (optimised)"
    tests/linux/private_bus.sh tests/linux/menu_cache_test.py build/linux/src/kestrum-tray \
      build/linux/src/kestrum-agent-sim || return 1
}
run run_optimised_bus_tests

# The desktop matrix on the hosts light enough for every run: xfce4-panel and
# waybar on sway (GNOME Shell and Plasma: scripts/desktops.sh gnome kde).
run scripts/desktops.sh xfce waybar

# The Windows tests that show an icon need a display: a private Xvfb. A
# wineserver left from an earlier run may have been started without one.
export WINEPREFIX="$PWD/build/windows/wineprefix"
wineserver -k 2>/dev/null || true
. scripts/lib/session.sh
start_xvfb || exit 1
trap 'kill $XVFB_PID 2>/dev/null' EXIT
run run_build windows

# The Windows tests leave a wineserver behind; end it with the run.
wineserver -k 2>/dev/null || true

# The release artifacts, installed and removed as an admin's tools would
# (scripts/package.sh, the MSI under Wine, the .deb in a headless panel).
scripts/install-deps.sh package || exit 1
run tests/packaging/package_test.sh

if [ $status -eq 0 ]; then echo "All tests of both builds passed"; else echo "Some tests FAILED"; fi
exit $status
