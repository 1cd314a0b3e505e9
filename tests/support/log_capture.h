// What the tests read the log through: every event as one line, and waits
// for a state instead of a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace kestrum::test {

// Polls `condition` until it holds or `deadline` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Collects log events as "LEVEL target: message".
class LogCapture : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override;
  std::vector<std::string> lines() const;
  // Waits until a line equal to `line` has been logged.
  bool saw(const std::string& line,
           std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Number of lines that start with `prefix`.
  std::size_t count(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A LogCapture installed as the process's sink for the life of the object.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : capture_(std::make_shared<LogCapture>()), scoped_(capture_) {}
  LogCapture* operator->() const { return capture_.get(); }
  LogCapture& operator*() const { return *capture_; }

 private:
  std::shared_ptr<LogCapture> capture_;
  log::ScopedSinkForTesting scoped_;
};

}  // namespace kestrum::test
