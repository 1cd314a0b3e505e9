// The agent's side of the pipe as lines: framing, trimming, and what each
// complete line does to the shared cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/link_state.h"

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

// What the link does with the agent's bytes as they arrive, whatever the
// pieces they come in: each complete line is handled (handle_agent_line) in
// order; a line longer than the limit or one that is not UTF-8 ends the
// connection with an error. Holds at most one limit's worth of a line, plus
// the piece that passed it.
class LineFramer {
 public:
  explicit LineFramer(std::size_t max_length = MAX_LINE_LENGTH) : line_(max_length) {}

  // Takes the next piece of the stream.
  Result<void> feed(std::string_view data, const LinkCells& cells);
  // The stream ended: a last line without its line feed still counts.
  Result<void> finish(const LinkCells& cells);
  // Bytes of an unfinished line held now.
  std::size_t buffered() const { return line_.line().size(); }

 private:
  LineAssembler line_;
};

// `text` without Unicode white space (White_Space property) at either end;
// `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Acts on one line from the agent: checks it is UTF-8 ("stream did not
// contain valid UTF-8" ends the connection), trims it, skips it when blank,
// logs it when it is not a valid message, and stores a status or policy it
// carries in its cell (with the DEBUG line that says so).
Result<void> handle_agent_line(std::string_view line, const LinkCells& cells);

}  // namespace kestrum::ipc
