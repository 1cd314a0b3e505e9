#!/usr/bin/env bash
# Builds the Windows installer: make_msi.sh EXE SETUP_EXE VERSION OUT.msi.
# wixl reads the files a WiX source names from beside it, so they are staged
# together (the program icon too).
set -euo pipefail
exe=$1 setup=$2 version=$3 out=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/packaging/kestrum-tray.wxs" "$stage/"
cp "$here/src/main/kestrum-tray.ico" "$stage/"
cp "$exe" "$stage/kestrum-tray.exe"
cp "$setup" "$stage/kestrum-tray-setup.exe"
(cd "$stage" && wixl -a x64 -D Version="$version" -o installer.msi kestrum-tray.wxs 2>/dev/null)
mv "$stage/installer.msi" "$out"
