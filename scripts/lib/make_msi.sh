#!/usr/bin/env bash
# Builds the Windows installer: make_msi.sh EXE VERSION OUT.msi. wixl reads
# the files a WiX source names from beside it, so both are staged together.
set -euo pipefail
exe=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/packaging/kestrum-tray.wxs" "$stage/"
cp "$exe" "$stage/kestrum-tray.exe"
(cd "$stage" && wixl -a x64 -D Version="$version" -o installer.msi kestrum-tray.wxs 2>/dev/null)
mv "$stage/installer.msi" "$out"
