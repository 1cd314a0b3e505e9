/*
 * Builds the set of termination, interrupt, hangup and child signals, and blocks it, so the tray's
 * loop reads them from a signalfd.
 */
#include "desktop/linux/session_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace kestrum::desktop {

sigset_t tray_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  return signals;
}

void block_tray_signals() {
  sigset_t signals = tray_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace kestrum::desktop
