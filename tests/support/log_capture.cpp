/*
 * Turns each log event into one "LEVEL target: message" line kept under a mutex, so tests can read
 * every line, count lines with a prefix, or poll until an exact line appears; eventually does that
 * polling every 5 ms against a steady clock.
 */
#include "log_capture.h"

#include <thread>

namespace kestrum::test {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // A zero deadline still tests the condition once before giving up.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void LogCapture::write(log::Level level, std::string_view target, std::string_view message) {
  static constexpr const char* kNames[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  // The level's numeric value indexes the table, so its order must match log::Level; value 0 gets
  // an empty name and its line then starts with a space.
  std::string line = kNames[static_cast<int>(level)];
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::saw(const std::string& line, std::chrono::milliseconds deadline) const {
  return eventually(
      [&] {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
          if (l == line) return true;
        }
        return false;
      },
      deadline);
}

std::size_t LogCapture::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : lines_)
    n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace kestrum::test
