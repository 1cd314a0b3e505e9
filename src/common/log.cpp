/*
 * Parses log filter settings, formats events into lines and routes them to one process-wide sink.
 * log::write copies the sink's shared_ptr under a mutex and calls it after the lock is released,
 * so a sink replaced in the meantime stays alive until the call ends. FanOutSink formats each
 * event plain and, when colour is on, styled, then hands the line to every writer under its own
 * mutex, so lines from different threads never interleave. install sets the sink only when none is
 * set; ScopedSinkForTesting swaps it and puts the previous one back on destruction.
 */
#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "common/utf8.h"

namespace kestrum::log {
namespace {

// Only spaces and tabs are trimmed.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A name's index in kNames is its level number, from "off" as 0 to "trace" as 5, matching Level's
// values; names match without regard to ASCII case ("WARN" gives 2), and a single digit 0 to 5 is
// also accepted, but "7" or "10" is not.
std::optional<int> parse_level(std::string_view text) {
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int k = 0; k < 6; ++k) {
    std::string_view name = kNames[k];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < name.size(); ++c) {
      char ch = text[c];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (ch != name[c]) same = false;
    }
    if (same) return k;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return text[0] - '0';
  return std::nullopt;
}

// Letters, digits, '_', ':' and '-' only, enough for "kestrum_tray::menu"; an empty target fails.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "kestrum_tray::menu = debug" gives target "kestrum_tray::menu" with max 4; "=debug" has an empty
// target, which valid_target rejects, so the whole value falls back to the default.
std::optional<Directive> parse_directive(std::string_view item) {
  std::size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    // A bare level covers every target. A bare word that is no level is a
    // typo ("inf", "loud"), not a target: the whole value is discarded.
    if (auto level = parse_level(item)) return Directive{"", *level};
    return std::nullopt;
  }
  std::string_view target = trim_ascii(item.substr(0, eq));
  auto level = parse_level(trim_ascii(item.substr(eq + 1)));
  if (!level || !valid_target(target)) return std::nullopt;
  return Directive{std::string(target), *level};
}

// Function-local statics, built on first use whatever the order of static initialisation across
// files.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> s;
  return s;
}
// Returns a copy, so the caller keeps the sink alive after the lock is released.
std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

class StdoutWriter final : public LineWriter {
 public:
  void write_line(std::string_view, std::string_view styled) override {
    // One write of the whole line; a missing or closed stream just fails.
    if (std::fwrite(styled.data(), 1, styled.size(), stdout) == styled.size()) std::fflush(stdout);
  }
};

class FanOutSink final : public Sink {
 public:
  FanOutSink(Filter filter, bool colour, std::vector<std::unique_ptr<LineWriter>> writers)
      : filter_(std::move(filter)), colour_(colour), writers_(std::move(writers)) {}
  bool enabled(Level level, std::string_view target) const override {
    // A sink with no writers reports everything disabled, so callers skip formatting.
    return !writers_.empty() && filter_.enabled(level, target);
  }
  void write(Level level, std::string_view target, std::string_view message) override {
    // One timestamp for both renderings, so the plain and styled lines agree.
    const auto now = std::chrono::system_clock::now();
    std::string plain = format_line(now, level, target, message, false);
    std::string styled = colour_ ? format_line(now, level, target, message, true) : std::string();
    // Formatting happens before the lock, so only the writes are serialised.
    std::lock_guard lock(mutex_);
    for (auto& writer : writers_)
      writer->write_line(plain, colour_ ? styled : plain);
  }

 private:
  Filter filter_;
  bool colour_;
  std::vector<std::unique_ptr<LineWriter>> writers_;
  std::mutex mutex_;
};

}  // namespace

// Level 3 is info.
Filter Filter::default_filter() {
  return Filter({Directive{"kestrum_tray", 3}});
}

// "kestrum_tray=debug,kestrum_tray::menu=off" gives two directives; empty items such as the one in
// "a=info,,b=warn" are skipped; "kestrum_tray=loud" makes the whole value fall back to the
// default.
Filter Filter::from_env(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return default_filter();
  if (value->empty()) return Filter();
  std::vector<Directive> directives;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim_ascii(rest.substr(0, comma));
    if (!item.empty()) {
      auto directive = parse_directive(item);
      if (!directive) return default_filter();
      directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return Filter(std::move(directives));
}

// The longest matching prefix wins, and ">=" lets a later directive with an equally long target
// override an earlier one. With {"kestrum_tray",3} and {"kestrum_tray::menu",0}, Debug from
// kestrum_tray::menu picks the menu directive and fails (4 > 0), while Info from
// kestrum_tray::tray passes (3 <= 3).
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best != nullptr && static_cast<int>(level) <= best->max;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, bool colour) {
  using namespace std::chrono;
  // Stays "<unknown time>" when the conversion to UTC fails or the text does not fit the buffer.
  std::string stamp = "<unknown time>";
  auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  // floor rather than truncation keeps micros in 0 to 999999 before the epoch too: -1.5 s gives
  // secs -2 and micros 500000.
  auto secs = floor<seconds>(since_epoch);
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
#if defined(_WIN32)
  bool ok = gmtime_s(&utc, &t) == 0;
#else
  bool ok = gmtime_r(&t, &utc) != nullptr;
#endif
  if (ok) {
    char buf[64];
    long long micros = (since_epoch - secs).count();
    int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    if (n > 0 && n < static_cast<int>(sizeof buf)) stamp.assign(buf, static_cast<std::size_t>(n));
  }
  std::string_view name;
  std::string_view sgr;
  // The shorter names carry a leading space, so every level takes five columns.
  switch (level) {
    case Level::Trace:
      name = "TRACE";
      sgr = "35";
      break;
    case Level::Debug:
      name = "DEBUG";
      sgr = "34";
      break;
    case Level::Info:
      name = " INFO";
      sgr = "32";
      break;
    case Level::Warn:
      name = " WARN";
      sgr = "33";
      break;
    case Level::Error:
      name = "ERROR";
      sgr = "31";
      break;
  }
  std::string line;
  line.reserve(stamp.size() + target.size() + message.size() + 40);
  // With colour, each piece is wrapped in an SGR start and a reset; code "2" is dim.
  auto styled = [&](std::string_view code, std::string_view text) {
    if (colour) {
      line += "\x1b[";
      line += code;
      line += 'm';
      line += text;
      line += "\x1b[0m";
    } else {
      line += text;
    }
  };
  styled("2", stamp);
  line += ' ';
  styled(sgr, name);
  line += ' ';
  std::string target_colon(target);
  target_colon += ':';
  styled("2", target_colon);
  line += ' ';
  // The message is appended as given; escaping outside text is left to the caller.
  line += message;
  line += '\n';
  return line;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size();) {
    unsigned code = 0;
    std::size_t n = control_at(text, k, code);
    // Where control_at reports a control character other than tab, its n bytes become one escape;
    // otherwise a single byte is copied and n is set to 1.
    if (n != 0 && code != '\t') {
      append_hex_escape(out, code);
    } else {
      out += text[k];
      n = 1;
    }
    k += n;
  }
  return out;
}

std::string outside_text(std::string_view text) {
  // A 3000-byte text cut at 1024 ends in "... (1976 bytes left out)".
  if (text.size() <= kMaxLoggedOutsideText) return escape_controls(text);
  const std::size_t cut = utf8_prefix_length(text, kMaxLoggedOutsideText);
  return escape_controls(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) +
         " bytes left out)";
}

bool install(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  // The first install wins; a later sink is dropped and the existing one kept.
  if (sink_slot()) return false;
  sink_slot() = std::move(sink);
  return true;
}

ScopedSinkForTesting::ScopedSinkForTesting(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  // The replaced sink is held and restored on destruction, so nested scopes unwind in reverse
  // order.
  previous_ = std::exchange(sink_slot(), std::move(sink));
}

ScopedSinkForTesting::~ScopedSinkForTesting() {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(previous_);
}

std::unique_ptr<LineWriter> stdout_writer() {
  return std::make_unique<StdoutWriter>();
}

std::shared_ptr<Sink> make_sink(Filter filter, bool colour,
                                std::vector<std::unique_ptr<LineWriter>> writers) {
  return std::make_shared<FanOutSink>(std::move(filter), colour, std::move(writers));
}

std::shared_ptr<Sink> make_stdout_sink(Filter filter, bool colour) {
  std::vector<std::unique_ptr<LineWriter>> writers;
  writers.push_back(stdout_writer());
  return make_sink(std::move(filter), colour, std::move(writers));
}

bool enabled(Level level, std::string_view target) {
  auto sink = current_sink();
  return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto sink = current_sink();
  // The filter is checked here as well, so a direct call to write is filtered just as one guarded
  // by enabled is.
  if (sink && sink->enabled(level, target)) sink->write(level, target, message);
}

}  // namespace kestrum::log
