#!/usr/bin/env bash
# The program's main job, for now: build the message checker and show what
# the tray's reader makes of a few sample agent messages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF >/dev/null
cmake --build build/release --target kestrum-msgcheck
echo
while IFS= read -r line; do
  echo "<- $line"
  printf '%s\n' "$line" | build/release/src/kestrum-msgcheck --raw | sed 's/^/-> /'
done < samples/messages.txt
