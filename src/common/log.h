// Process-wide logging: events with a level, a target (the module path of the
// code that logs) and a message, filtered by target and level, written one
// line per event.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Log targets of the program's modules.
inline constexpr std::string_view kEntry = "kestrum_tray";
inline constexpr std::string_view kConnection = "kestrum_tray::ipc::connection";
inline constexpr std::string_view kMenu = "kestrum_tray::menu";
inline constexpr std::string_view kTray = "kestrum_tray::tray";

// One directive: events whose target starts with `target` (every event when
// it is empty) pass at `max` and above; 0 means off.
struct Directive {
  std::string target;
  int max = 0;  // 0 off, 1 error ... 5 trace
  friend bool operator==(const Directive&, const Directive&) = default;
};

// Which events pass. An event passes when the covering directive with the
// longest target lets its level through; an event no directive covers fails.
class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // The default list: "kestrum_tray=info".
  static Filter default_filter();

  // The filter for the environment variable's value: absent (nullopt) or not
  // valid UTF-8 gives the default; empty gives a filter that passes nothing;
  // otherwise the comma-separated directives, or the default when any of them
  // does not parse.
  static Filter from_env(std::optional<std::string_view> value);

  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// One log line, ended by a line feed: UTC time with microseconds, the level
// right-aligned in five columns, the target, a colon and the message; with
// colour, ANSI styles as the program's log output uses them.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, bool colour);

// Text that came from outside the tray, made safe for a log line: control
// characters (C0 but tab, DEL and C1) written as \u{hex}, so that a broken or
// hostile peer cannot forge a line, move the cursor or rewrite a terminal
// showing the log. Text without them comes back byte for byte. `text` must
// be valid UTF-8.
std::string escape_controls(std::string_view text);

// The most of an outside text one log line carries.
inline constexpr std::size_t kMaxLoggedOutsideText = 1024;

// Text that came from outside the tray (the agent, a client or the daemon
// of the session bus, a watcher), as a log line carries it: at most its
// first kMaxLoggedOutsideText bytes (never cutting a character), followed by
// "... (N bytes left out)" when there was more, with control characters
// escaped. Shorter text comes back as escape_controls gives it.
std::string outside_text(std::string_view text);

// Where events go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink; false if one is installed already.
bool install(std::shared_ptr<Sink> sink);

// Replaces the sink for the life of the object (tests only).
class ScopedSinkForTesting {
 public:
  explicit ScopedSinkForTesting(std::shared_ptr<Sink> sink);
  ~ScopedSinkForTesting();
  ScopedSinkForTesting(const ScopedSinkForTesting&) = delete;
  ScopedSinkForTesting& operator=(const ScopedSinkForTesting&) = delete;

 private:
  std::shared_ptr<Sink> previous_;
};

// A place formatted lines go to (standard output, a file, a debugger). It
// gets each line whole, ended by a line feed, once without colour and once
// with it (the same text where colour is off), and writes it with one call
// so that lines never interleave; a place that cannot be written just loses
// the line.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write_line(std::string_view plain, std::string_view styled) = 0;
};

// Standard output, styled when the sink's colour is on.
std::unique_ptr<LineWriter> stdout_writer();

// A sink that formats each event that passes `filter` once (with colour
// when `colour`) and hands the line to every writer, one event at a time.
std::shared_ptr<Sink> make_sink(Filter filter, bool colour,
                                std::vector<std::unique_ptr<LineWriter>> writers);

// A sink that writes formatted lines to standard output only.
std::shared_ptr<Sink> make_stdout_sink(Filter filter, bool colour);

// True when events of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Sends one event to the sink, if it passes.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) {
  write(Level::Trace, target, message);
}

}  // namespace kestrum::log
