// Kestrum Tray's process entry on Linux desktops. Log lines go to standard
// output; the desktop session's end (SIGTERM, SIGHUP) and Ctrl-C (SIGINT)
// end it as Exit Tray does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/stdio_mode.h"
#include "main/entry.h"
#include "tray/run_tray.h"

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main() {
  // Before any thread exists: every thread inherits the mask, so these
  // signals reach the tray only through its loop's signalfd, never a worker
  // thread's default action.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kestrum::install_panic_handler();
  kestrum::use_binary_stdio();
  if (!kestrum::log::install(kestrum::make_process_sink(environment(kestrum::kLogFilterVariable),
                                                        environment("NO_COLOR")))) {
    if (kestrum::stream_is_open(stderr)) {
      std::fputs("thread 'main' panicked: failed to set global default subscriber\n", stderr);
    }
    return 101;
  }
  kestrum::log::info(kestrum::log::kEntry, "Kestrum Tray starting...");
  return kestrum::finish(kestrum::tray::run_tray(), stderr);
}
