// Kestrum Tray's process entry on Linux desktops. Log lines go to standard
// output; the desktop session's end (SIGTERM, SIGHUP) and Ctrl-C (SIGINT)
// end it as Exit Tray does.
#include <signal.h>

#include "main/entry.h"

int main() {
  // Before any thread exists: every thread inherits the mask, so these
  // signals reach the tray only through its loop's signalfd, never a worker
  // thread's default action.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return kestrum::run_program();
}
