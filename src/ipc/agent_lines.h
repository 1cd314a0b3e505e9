// The agent's side of the pipe as lines: framing, trimming, and what each
// complete line does to the shared cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/link_state.h"

namespace kestrum::ipc {

// Collects one line at a time from the bytes as they arrive. A line has no
// length limit; it ends with (and includes) its line feed.
class LineAssembler {
 public:
  // Takes bytes from the front of `data` up to and including the first line
  // feed; returns how many it took. complete() then says whether the line
  // ended.
  std::size_t feed(std::string_view data);
  bool complete() const { return complete_; }
  // True when nothing of a line has arrived.
  bool empty() const { return line_.empty(); }
  const std::string& line() const { return line_; }
  // Starts the next line; the buffer's capacity is kept.
  void clear();

 private:
  std::string line_;
  bool complete_ = false;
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
