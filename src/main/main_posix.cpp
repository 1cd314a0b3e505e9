// Kestrum Tray's process entry on Linux desktops. Log lines go to standard
// output; the desktop session's end (SIGTERM, SIGHUP) and Ctrl-C (SIGINT)
// end it as Exit Tray does.
#include "common/stdio_mode.h"
#include "desktop/linux/session_signals.h"
#include "main/app.h"

int main() {
  // Before anything opens a descriptor.
  kestrum::hold_standard_streams();
  // Before any thread exists, so that these signals reach the tray only
  // through its loop.
  kestrum::desktop::block_tray_signals();
  return kestrum::run_program();
}
