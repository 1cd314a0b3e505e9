#!/usr/bin/env bash
# Builds and runs every test of both builds: the native build under
# AddressSanitizer and UBSan, and the Windows build under Wine.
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
run run_build windows

# The Windows tests leave a wineserver behind; end it with the run.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

if [ $status -eq 0 ]; then echo "All tests of both builds passed"; else echo "Some tests FAILED"; fi
exit $status
