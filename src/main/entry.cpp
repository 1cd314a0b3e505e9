/*
 * Builds the process's log sink, turns run_tray's outcome into the exit status and its last log
 * line, and installs a terminate handler that reports an escaped exception and exits with status
 * 101. install_panic_handler must run on the main thread, because the handler names the thread by
 * comparing against the id it records.
 */
#include "main/entry.h"

#include "common/stdio_mode.h"

#include <cstdlib>
#include <exception>
#include <thread>

namespace kestrum {

std::shared_ptr<log::Sink> make_process_sink(std::optional<std::string> filter,
                                             std::optional<std::string> no_color,
                                             std::vector<std::unique_ptr<log::LineWriter>> places) {
  // An empty NO_COLOR leaves colour on; only a non-empty value turns it off.
  bool colour = !(no_color && !no_color->empty());
  // Standard output when the launcher gave one; a GUI start without
  // redirection has none.
  if (stream_is_open(stdout)) places.insert(places.begin(), log::stdout_writer());
  // A view of the filter text, left empty when the variable was unset.
  std::optional<std::string_view> value;
  if (filter) value = *filter;
  return log::make_sink(log::Filter::from_env(value), colour, std::move(places));
}

int finish(const Result<void>& outcome, std::FILE* err) {
  if (!outcome) {
    log::error(log::kEntry, "Tray application error: " + outcome.error().message());
    std::string report = "Error: " + outcome.error().report() + "\n";
    // Standard error may be closed after a GUI start; the failure then reaches only the log line
    // above.
    if (stream_is_open(err)) {
      std::fwrite(report.data(), 1, report.size(), err);
      std::fflush(err);
    }
    return 1;
  }
  log::info(log::kEntry, "Kestrum Tray exiting");
  return 0;
}

namespace {

std::thread::id g_main_thread;

[[noreturn]] void on_terminate() {
  std::string what = "unknown failure";
  // With no active exception, as when terminate is called directly, the message keeps "unknown
  // failure".
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  const char* thread = std::this_thread::get_id() == g_main_thread ? "main" : "<unnamed>";
  std::string message = std::string("thread '") + thread + "' panicked: " + what + "\n";
  if (stream_is_open(stderr)) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
  }
  // _Exit runs no atexit handlers or destructors and need not flush streams, hence the explicit
  // flush above.
  std::_Exit(101);
}

}  // namespace

void install_panic_handler() {
  g_main_thread = std::this_thread::get_id();
  std::set_terminate(on_terminate);
}

}  // namespace kestrum
