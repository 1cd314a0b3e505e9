#!/usr/bin/env bash
# The release artifacts, built by scripts/package.sh and used as an admin's
# tools would use them:
# - signed with a throwaway certificate: the signatures are there and cover
#   the exe and the MSI;
# - reproducible: the exe built again in another folder, and the exe and the
#   .deb packaged again, are byte-identical;
# - the zip and the sums;
# - the .deb's fields and contents, lintian without errors, and the tray from
#   it (unpacked into a throwaway root) in a headless panel, ending on SIGTERM;
# - under Wine: msiexec /qn installs the exe and the Run value and starts the
#   tray, whose lines go to the user's log file; the next version ends the
#   running tray and starts exactly one new one (one copy installed);
#   msiexec /x ends the tray and removes both.
# Needs the Windows test build (the sample agent) and root.
# Usage: tests/packaging/package_test.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d /tmp/kestrum-package-XXXXXX)
passed=0
failed=0
ok() { echo "PASS $*"; passed=$((passed + 1)); }
bad() { echo "FAIL $*"; failed=$((failed + 1)); }
check() {  # WHAT COMMAND...: passes when COMMAND succeeds
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ $failed -eq 0 ] && rm -rf "$work"
  [ $failed -eq 0 ]
}

version=$(sed -n 's/^set(KESTRUM_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
msi=kestrum-tray-$version-x64.msi
zip=kestrum-tray-$version-win-x64.zip
deb=kestrum-tray_${version}_amd64.deb

# --- Build, twice unsigned and once signed ---
for n in 1 2; do
  DIST="$work/dist$n" scripts/package.sh >"$work/package$n.log" 2>&1 ||
    { bad "package.sh run $n"; cat "$work/package$n.log"; finish; exit 1; }
done
check "package.sh says it builds unsigned without a certificate" \
  grep -q "the Windows artifacts are unsigned" "$work/package1.log"
check "the four artifacts and their sums" \
  test -s "$work/dist1/$msi" -a -s "$work/dist1/$zip" -a -s "$work/dist1/$deb" -a -s "$work/dist1/SHA256SUMS"
check "SHA256SUMS holds" sh -c "cd '$work/dist1' && sha256sum --quiet -c SHA256SUMS"

# --- Reproducible ---
mkdir -p "$work/zip1" "$work/zip2"
(cd "$work/zip1" && unzip -q "$work/dist1/$zip")
(cd "$work/zip2" && unzip -q "$work/dist2/$zip")
inner="kestrum-tray-$version-win-x64"
check "the packaged exe is byte-identical on a second run" \
  cmp -s "$work/zip1/$inner/kestrum-tray.exe" "$work/zip2/$inner/kestrum-tray.exe"
check "the .deb is byte-identical on a second run" cmp -s "$work/dist1/$deb" "$work/dist2/$deb"
cmake --preset windows -B "$work/other-win" -DKESTRUM_TESTS=OFF >/dev/null &&
  cmake --build "$work/other-win" --target kestrum-tray >/dev/null
check "the exe built in another folder is byte-identical" \
  cmp -s build/release-win/src/kestrum-tray.exe "$work/other-win/src/kestrum-tray.exe"
check "the exe carries no build folder" \
  sh -c "! grep -q -a -e '$root' -e '$work' build/release-win/src/kestrum-tray.exe"

# --- The zip ---
check "the zip holds the exe, the README and their sums" \
  sh -c "cd '$work/zip1/$inner' && LC_ALL=C ls | tr '\n' ' ' | grep -qx 'README.txt SHA256SUMS kestrum-tray.exe ' &&
         sha256sum --quiet -c SHA256SUMS"

# --- Signing ---
(cd "$work" && echo "throwaway-$RANDOM" >pass.txt &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Kestrum Test Signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null &&
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.p12 -passout file:pass.txt)
DIST="$work/signed" KESTRUM_SIGN_PKCS12="$work/cert.p12" KESTRUM_SIGN_PASSWORD_FILE="$work/pass.txt" \
  scripts/package.sh >"$work/package-signed.log" 2>&1 || bad "package.sh with a certificate"
mkdir -p "$work/zips"
(cd "$work/zips" && unzip -q "$work/signed/$zip")
verified() {  # FILE: the signature is there, covers FILE and chains to the test root
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -q "^Succeeded" "$work/verify.log" && ! grep -q MISMATCH "$work/verify.log"
}
check "the zip's exe is signed, the signature covering it" verified "$work/zips/$inner/kestrum-tray.exe"
check "the MSI is signed, the signature covering it" verified "$work/signed/$msi"
cp "$work/zips/$inner/kestrum-tray.exe" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
check "a changed byte breaks the signature" sh -c "! osslsigncode verify -CAfile '$work/cert.pem' \
  -in '$work/tampered.exe' 2>/dev/null | grep -q '^Succeeded'"
check "the MSI holds the signed exe" sh -c "cd '$work' && mkdir -p msix && msiextract -C msix \
  '$work/signed/$msi' >/dev/null && cmp -s \"\$(find msix -name kestrum-tray.exe)\" \
  '$work/zips/$inner/kestrum-tray.exe'"

# --- The .deb ---
field() { dpkg-deb -f "$work/dist1/$deb" "$1"; }
check ".deb fields" sh -c "[ '$(field Package)' = kestrum-tray ] && [ '$(field Version)' = '$version' ] &&
  [ '$(field Architecture)' = amd64 ]"
check ".deb depends on what the binary links" sh -c "dpkg-deb -f '$work/dist1/$deb' Depends |
  grep -q 'libsystemd0' && dpkg-deb -f '$work/dist1/$deb' Depends | grep -q 'libc6'"
check ".deb suggests GNOME's notification area" sh -c "dpkg-deb -f '$work/dist1/$deb' Suggests |
  grep -q 'gnome-shell-extension-appindicator'"
dpkg-deb -c "$work/dist1/$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$work/deb-files"
printf '%s\n' ./etc/xdg/autostart/kestrum-tray.desktop ./usr/bin/kestrum-tray \
  ./usr/share/doc/kestrum-tray/changelog.gz ./usr/share/doc/kestrum-tray/copyright \
  ./usr/share/man/man1/kestrum-tray.1.gz | sort >"$work/deb-want"
check ".deb contents" cmp -s "$work/deb-files" "$work/deb-want"
check "lintian reports no errors" lintian --fail-on error "$work/dist1/$deb"
mkdir -p "$work/root"
dpkg -x "$work/dist1/$deb" "$work/root"
check "the man page reads" sh -c "man -l '$work/root/usr/share/man/man1/kestrum-tray.1.gz' 2>/dev/null |
  grep -q KESTRUM_LOG"
PANEL_TEST_END=sigterm tests/linux/panel_test.sh "$work/root/usr/bin/kestrum-tray" \
  build/native/src/kestrum-agent-sim "$work/deb-panel" >"$work/deb-panel.log" 2>&1
check "the packaged tray shows in a panel and ends on SIGTERM with status 0" \
  grep -q "^1 passed" "$work/deb-panel.log"

# --- The MSI under Wine, in a prefix of its own ---
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
. scripts/lib/session.sh
if [ -z "${DISPLAY:-}" ]; then start_xvfb; trap 'kill $XVFB_PID 2>/dev/null' EXIT; fi
wineboot --init >/dev/null 2>&1
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Kestrum/Tray/kestrum-tray.exe"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# The installed products, as "Add or remove programs" lists them (Wine's reg
# has no /f: the whole listing is searched).
uninstall_listing() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r'
}
uninstall_entries() {
  uninstall_listing | grep -c "DisplayName *REG_SZ *Kestrum Tray$"
}
# The sample agent, for the trays the installer starts to talk to.
wine build/windows/src/kestrum-agent-sim.exe < <(sleep 600) >"$work/sim.log" 2>&1 &
sim=$!
wine msiexec /i "$work/dist1/$msi" /qn >/dev/null 2>&1
check "msiexec /qn installs the exe in Program Files\\Kestrum\\Tray" cmp -s "$installed" \
  "$work/zip1/$inner/kestrum-tray.exe"
check "the machine's Run key starts it at every logon" sh -c "wine reg query '$run_key' \
  /v 'Kestrum Tray' 2>/dev/null | tr -d '\r' |
  grep -q 'REG_SZ *\"C:\\\\Program Files\\\\Kestrum\\\\Tray\\\\kestrum-tray.exe\"'"

# The installer started the installed exe (a user signed in to every
# session: under Wine, which has one session and no user tokens to hand out,
# the helper starts it in its own session, as that user). Its log goes to
# the user's log file: the exe has no standard output then.
trays() { pgrep -f 'kestrum-tray\.exe' | sort; }
log_file="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Kestrum/Tray/logs/kestrum-tray.log"
for _ in $(seq 1 600); do
  grep -q "Tray icon created" "$log_file" 2>/dev/null &&
    grep -q "Connected to agent" "$log_file" && break
  sleep 0.1
done
first=$(trays)
check "the install starts the tray" test -n "$first" -a "$(echo "$first" | wc -l)" = 1
check "it shows its icon and reaches the agent, saying so in the user's log file" sh -c \
  "grep -q 'Tray icon created' '$log_file' && grep -q 'Connected to agent' '$log_file'"

# The next version replaces this one, ending the running tray first and
# starting the new one.
next=$(echo "$version" | awk -F. '{print $1 "." $2 "." $3 + 1}')
scripts/lib/make_msi.sh "$work/zip1/$inner/kestrum-tray.exe" \
  build/release-win/src/kestrum-tray-setup.exe "$next" "$work/next.msi"
wine msiexec /i "$work/next.msi" /qn >/dev/null 2>&1
for _ in $(seq 1 600); do
  [ "$(grep -c 'Tray icon created' "$log_file")" -ge 2 ] && break
  sleep 0.1
done
second=$(trays)
check "the upgrade ends the running tray and starts exactly one new one" \
  test -n "$second" -a "$(echo "$second" | wc -l)" = 1 -a "$second" != "$first"
check "...and the old tray's last lines say why" sh -c "tr -d '\r' <'$log_file' |
  sed -E 's/^[^ ]+ +[A-Z]+ //' | grep -A1 -x 'kestrum_tray::tray: Exit requested by the installer' |
  tail -1 | grep -qx 'kestrum_tray: Kestrum Tray exiting'"
check "the next version leaves exactly one installed copy" test "$(uninstall_entries)" = 1
check "...and it is the next version" sh -c "[ '$(uninstall_listing |
  grep -A1 'DisplayName *REG_SZ *Kestrum Tray$' | sed -n 's/.*DisplayVersion *REG_SZ *//p')' = '$next' ]"
check "the installed folder is remembered" sh -c "wine reg query 'HKLM\\Software\\Kestrum\\Tray' \
  /v InstallDir 2>/dev/null | tr -d '\r' | grep -q 'Program Files\\\\Kestrum\\\\Tray'"
wine msiexec /x "$work/next.msi" /qn >/dev/null 2>&1
check "msiexec /x ends the tray and starts none" test -z "$(trays)"
check "msiexec /x removes the exe" test ! -e "$installed"
check "msiexec /x removes the Run value" sh -c "! wine reg query '$run_key' /v 'Kestrum Tray' \
  >/dev/null 2>&1"
kill $sim 2>/dev/null
check "nothing is left installed" test "$(uninstall_entries)" = 0
wineserver -k 2>/dev/null
finish
