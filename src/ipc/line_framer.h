// The agent's byte stream cut into lines: at most one limit's worth of a line
// is ever held, whatever the agent sends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrum::ipc {

// The longest line the link reads from the agent, line feed not counted.
// Real messages are a few hundred bytes; a longer line ends the connection.
inline constexpr std::size_t MAX_LINE_LENGTH = 1024 * 1024;

// Collects one line at a time from the bytes as they arrive. A line ends with
// (and includes) its line feed.
class LineAssembler {
 public:
  explicit LineAssembler(std::size_t max_length = MAX_LINE_LENGTH) : max_length_(max_length) {}

  // Takes bytes from the front of `data` up to and including the first line
  // feed; returns how many it took. complete() then says whether the line
  // ended.
  std::size_t feed(std::string_view data);
  bool complete() const { return complete_; }
  // True when nothing of a line has arrived.
  bool empty() const { return line_.empty(); }
  const std::string& line() const { return line_; }
  // True once the line, its line feed not counted, is longer than the limit.
  bool too_long() const { return line_.size() - (complete_ ? 1 : 0) > max_length_; }
  std::size_t max_length() const { return max_length_; }
  // Starts the next line. The buffer keeps a small capacity, never the size
  // of the longest line so far.
  void clear();
  std::size_t capacity() const { return line_.capacity(); }

  // The most a buffer keeps between lines.
  static constexpr std::size_t kKeptCapacity = 16 * 1024;

 private:
  std::size_t max_length_;
  std::string line_;
  bool complete_ = false;
};

// Hands each complete line of a stream, whatever the pieces it comes in, to
// a handler, in order. A line longer than the limit ends the stream with an
// error the moment it passes the limit, as does a handler's error.
class LineFramer {
 public:
  using Handler = std::function<Result<void>(std::string_view line)>;

  LineFramer(std::size_t max_length, Handler on_line)
      : line_(max_length), on_line_(std::move(on_line)) {}

  // Takes the next piece of the stream.
  Result<void> feed(std::string_view data);
  // The stream ended: a last line without its line feed still counts.
  Result<void> finish();
  // Bytes of an unfinished line held now.
  std::size_t buffered() const { return line_.line().size(); }

 private:
  LineAssembler line_;
  Handler on_line_;
};

}  // namespace kestrum::ipc
