#!/usr/bin/env bash
# Builds every release artifact of the current commit into dist/ (or $DIST):
#   kestrum-tray-VERSION-x64.msi      the Windows installer (per machine)
#   kestrum-tray-VERSION-win-x64.zip  the exe, the README, their SHA256SUMS
#   kestrum-tray_VERSION_amd64.deb    the Linux tray for Debian and Ubuntu
#   SHA256SUMS                        over the three
# The version is the CMake project's (KESTRUM_VERSION overrides it). Builds
# are reproducible: SOURCE_DATE_EPOCH is the commit's time, and neither time
# stamps nor build folders reach the exe or the package.
#
# Signing: with KESTRUM_SIGN_PKCS12 (a PKCS#12 file) and
# KESTRUM_SIGN_PASSWORD_FILE (a file holding its password), the exe is signed
# before it goes into the MSI and the zip, then the MSI, with SHA-256;
# KESTRUM_SIGN_TIMESTAMP_URL, when set, names the time-stamp server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
root=$PWD
dist=${DIST:-$root/dist}
version=${KESTRUM_VERSION:-$(sed -n 's/^set(KESTRUM_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
mkdir -p "$dist"
rm -f "$dist"/kestrum-tray*"$version"* "$dist/SHA256SUMS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Windows program and the Linux tray, optimised, without tests.
cmake --preset windows -B build/release-win -DKESTRUM_TESTS=OFF -DKESTRUM_VERSION="$version" >/dev/null
cmake --build build/release-win --target kestrum-tray kestrum-tray-setup >/dev/null
cmake -S . -B build/release-linux -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTRUM_TESTS=OFF \
  -DKESTRUM_VERSION="$version" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc >/dev/null
cmake --build build/release-linux --target kestrum-tray >/dev/null

# --- Windows ---
exe="$work/kestrum-tray.exe" setup="$work/kestrum-tray-setup.exe"
cp build/release-win/src/kestrum-tray.exe "$exe"
cp build/release-win/src/kestrum-tray-setup.exe "$setup"
sign() {  # FILE: signs FILE in place
  local args=(-pkcs12 "$KESTRUM_SIGN_PKCS12" -readpass "$KESTRUM_SIGN_PASSWORD_FILE" -h sha256
              -n "Kestrum Tray")
  [ -n "${KESTRUM_SIGN_TIMESTAMP_URL:-}" ] && args+=(-t "$KESTRUM_SIGN_TIMESTAMP_URL")
  osslsigncode sign "${args[@]}" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}
if [ -n "${KESTRUM_SIGN_PKCS12:-}" ] && [ -n "${KESTRUM_SIGN_PASSWORD_FILE:-}" ]; then
  signing=1
  sign "$exe"
  sign "$setup"
else
  signing=0
  echo "No code-signing certificate (KESTRUM_SIGN_PKCS12, KESTRUM_SIGN_PASSWORD_FILE): the Windows artifacts are unsigned"
fi
msi="$dist/kestrum-tray-$version-x64.msi"
scripts/lib/make_msi.sh "$exe" "$setup" "$version" "$msi"
[ $signing -eq 1 ] && sign "$msi"

zipdir="$work/kestrum-tray-$version-win-x64"
mkdir -p "$zipdir"
cp "$exe" "$zipdir/kestrum-tray.exe"
sed 's/$/\r/' README.md >"$zipdir/README.txt"
(cd "$zipdir" && sha256sum kestrum-tray.exe README.txt >SHA256SUMS)
find "$zipdir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$work" && TZ=UTC zip -q -X -r "$dist/kestrum-tray-$version-win-x64.zip" "$(basename "$zipdir")")

# --- Debian ---
pkg="$work/deb"
DESTDIR="$pkg" cmake --install build/release-linux --strip >/dev/null
doc="$pkg/usr/share/doc/kestrum-tray"
mkdir -p "$doc" "$pkg/usr/share/man/man1" "$pkg/DEBIAN"
cp packaging/copyright "$doc/copyright"
date_r=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
printf 'kestrum-tray (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Kestrum <packages@kestrum.example>  %s\n' \
  "$version" "$version" "$date_r" | gzip -9n >"$doc/changelog.gz"
gzip -9n <packaging/kestrum-tray.1 >"$pkg/usr/share/man/man1/kestrum-tray.1.gz"
# Dependencies from what the binary links, as dpkg-shlibdeps finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: kestrum-tray\n\nPackage: kestrum-tray\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$pkg/usr/bin/kestrum-tray" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<EOF
Package: kestrum-tray
Version: $version
Architecture: amd64
Maintainer: Kestrum <packages@kestrum.example>
Installed-Size: $size
Depends: $depends, xdg-utils
Suggests: gnome-shell-extension-appindicator
Section: admin
Priority: optional
Description: Kestrum agent's notification-area companion
 Kestrum Tray runs on the signed-in user's desktop and keeps a live link to
 the Kestrum endpoint agent. It shows the agent's state as an icon in the
 panel's notification area, with a tooltip and a menu, and carries out the
 user's actions (check in now, view the logs, open the dashboard, stop the
 agent) as far as the agent's policy allows.
EOF
(cd "$pkg" && find usr etc -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
# The autostart entry is the admin's to change: kept on upgrades.
(cd "$pkg" && find etc -type f -printf '/%p\n' | sort >DEBIAN/conffiles)
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod -R u=rwX,go=rX "$pkg"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/kestrum-tray_${version}_amd64.deb" >/dev/null

(cd "$dist" && sha256sum "kestrum-tray-$version-x64.msi" "kestrum-tray-$version-win-x64.zip" \
  "kestrum-tray_${version}_amd64.deb" >SHA256SUMS)
echo "Built in $dist:"
(cd "$dist" && ls -l kestrum-tray*"$version"* SHA256SUMS | awk '{print "  " $NF " (" $5 " bytes)"}')
