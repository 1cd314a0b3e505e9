#include "ipc/agent_lines.h"

#include <cstdint>
#include <variant>

#include "common/log.h"
#include "common/utf8.h"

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

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point that starts at `at`, and its length in bytes.
std::uint32_t decode_at(std::string_view s, std::size_t at, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
  }
  if (c < 0xF0) {
    len = 3;
    return (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  }
  len = 4;
  return (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
}

// Start of the code point that ends right before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
    --at;
  return at;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t at = start_before(text, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, at, len))) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

namespace {

struct Apply {
  const LinkCells& cells;
  void status(const AgentStatus& s) {
    cells.status->write(s);
    log::debug(log::kConnection,
               std::string("Updated status: connected=") + (s.connected ? "true" : "false"));
  }
  void policy(const TrayPolicy& p) {
    cells.policy->write(p);
    log::debug(log::kConnection,
               std::string("Updated policy: enabled=") + (p.enabled ? "true" : "false"));
  }
  void operator()(const response::Status& r) { status(r.status); }
  void operator()(const response::StatusUpdate& r) { status(r.status); }
  void operator()(const response::Policy& r) { policy(r.policy); }
  void operator()(const response::PolicyUpdate& r) { policy(r.policy); }
  // Answers that change nothing: Ok, Pong, Error, Denied.
  template <typename Other>
  void operator()(const Other&) {}
};

}  // namespace

Result<void> LineFramer::feed(std::string_view data, const LinkCells& cells) {
  while (!data.empty()) {
    data.remove_prefix(line_.feed(data));
    // Ended the moment it passes the limit: a broken agent cannot make the
    // link hold more than one limit's worth of a line.
    if (line_.too_long()) {
      return fail("The agent sent a line longer than " + std::to_string(MAX_LINE_LENGTH) +
                  " bytes");
    }
    if (!line_.complete()) break;
    Result<void> handled = handle_agent_line(line_.line(), cells);
    line_.clear();
    if (!handled) return handled;
  }
  return {};
}

Result<void> LineFramer::finish(const LinkCells& cells) {
  if (line_.empty()) return {};
  Result<void> handled = handle_agent_line(line_.line(), cells);
  line_.clear();
  return handled;
}

Result<void> handle_agent_line(std::string_view line, const LinkCells& cells) {
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  std::string_view text = trim_unicode_whitespace(line);
  if (text.empty()) return {};
  auto message = read_message(text);
  if (!message) {
    // Both parts may carry the agent's text: each is cut and escaped.
    std::string entry = "Invalid response: ";
    entry += log::agent_text(message.error().message());
    entry += " - ";
    entry += log::agent_text(text);
    log::warn(log::kConnection, entry);
    return {};
  }
  std::visit(Apply{cells}, *message);
  return {};
}

}  // namespace kestrum::ipc
