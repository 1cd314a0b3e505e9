# Sourced by the scripts: starts a private Xvfb on a free display, exports
# DISPLAY and prints the server's process id.
start_xvfb() {
  local n
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      export DISPLAY=":$n"
      Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      sleep 1
      return 0
    fi
  done
  echo "no free X display between :90 and :120" >&2
  return 1
}
