// Kestrum Tray's process entry (a GUI-subsystem program: no console; log
// lines reach standard output only when the launcher redirects it).
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/stdio_mode.h"
#include "common/win_api.h"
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
  // Before anything can load a DLL on our behalf.
  kestrum::restrict_dll_search();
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
