#!/bin/sh
# Runs a test of the Linux tray (a Python script) in a private mount
# namespace, where a tmpfs on /run/kestrum gives the test its own agent
# socket, on a private session bus. Needs root (for the namespace), as CI
# has, and Debian's python3 (its dbus and gi modules).
# Usage: private_bus.sh SCRIPT ARGS...
set -e
if [ "$(id -u)" -ne 0 ]; then echo "needs root for a private /run/kestrum"; exit 77; fi
mkdir -p /run/kestrum
exec unshare --mount --propagation private sh -c '
  mount -t tmpfs tmpfs /run/kestrum &&
  exec dbus-run-session -- /usr/bin/python3 "$@"' sh "$@"
