#include "main/entry.h"

#include "common/stdio_mode.h"
#include "tray/run_tray.h"

#include <cstdlib>
#include <exception>
#include <thread>

namespace kestrum {

std::shared_ptr<log::Sink> make_process_sink(std::optional<std::string> filter,
                                             std::optional<std::string> no_color) {
  bool colour = !(no_color && !no_color->empty());
  // Nowhere to write: every line is dropped, silently.
  if (!stream_is_open(stdout)) return log::make_stdout_sink(log::Filter(), colour);
  std::optional<std::string_view> value;
  if (filter) value = *filter;
  return log::make_stdout_sink(log::Filter::from_env(value), colour);
}

int finish(const Result<void>& outcome, std::FILE* err) {
  if (!outcome) {
    log::error(log::kEntry, "Tray application error: " + outcome.error().message());
    std::string report = "Error: " + outcome.error().report() + "\n";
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

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int run_program() {
  install_panic_handler();
  use_binary_stdio();
  if (!log::install(make_process_sink(environment(kLogFilterVariable), environment("NO_COLOR")))) {
    if (stream_is_open(stderr)) {
      std::fputs("thread 'main' panicked: failed to set global default subscriber\n", stderr);
    }
    return 101;
  }
  log::info(log::kEntry, "Kestrum Tray starting...");
  return finish(tray::run_tray(), stderr);
}

namespace {

std::thread::id g_main_thread;

[[noreturn]] void on_terminate() {
  std::string what = "unknown failure";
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
  std::_Exit(101);
}

}  // namespace

void install_panic_handler() {
  g_main_thread = std::this_thread::get_id();
  std::set_terminate(on_terminate);
}

}  // namespace kestrum
