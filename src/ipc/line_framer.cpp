#include "ipc/line_framer.h"

namespace kestrum::ipc {

std::size_t LineAssembler::feed(std::string_view data) {
  std::size_t newline = data.find('\n');
  std::size_t take = newline == std::string_view::npos ? data.size() : newline + 1;
  line_.append(data.data(), take);
  complete_ = newline != std::string_view::npos;
  return take;
}

void LineAssembler::clear() {
  if (line_.capacity() > kKeptCapacity) {
    std::string().swap(line_);  // let a long line's memory go
  } else {
    line_.clear();
  }
  complete_ = false;
}

Result<void> LineFramer::feed(std::string_view data) {
  while (!data.empty()) {
    data.remove_prefix(line_.feed(data));
    // Ended the moment it passes the limit: a broken agent cannot make the
    // link hold more than one limit's worth of a line.
    if (line_.too_long()) {
      return fail("The agent sent a line longer than " + std::to_string(line_.max_length()) +
                  " bytes");
    }
    if (!line_.complete()) break;
    Result<void> handled = on_line_(line_.line());
    line_.clear();
    if (!handled) return handled;
  }
  return {};
}

Result<void> LineFramer::finish() {
  if (line_.empty()) return {};
  Result<void> handled = on_line_(line_.line());
  line_.clear();
  return handled;
}

}  // namespace kestrum::ipc
