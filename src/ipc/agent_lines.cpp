#include "ipc/agent_lines.h"

#include <cstdint>
#include <variant>

#include "common/log.h"
#include "common/utf8.h"

namespace kestrum::ipc {

namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    Utf8Char c = decode_utf8(text, begin);
    if (c.length == 0 || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  while (end > begin) {
    // Back to the start of the last character.
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      --at;
    Utf8Char c = decode_utf8(text, at);
    if (c.length == 0 || !is_white_space(c.code_point)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

namespace {

struct Apply {
  const LinkCells& cells;
  // The tray is woken only for a record that differs from the one stored:
  // an agent that repeats itself changes nothing on the screen.
  void status(const AgentStatus& s) {
    if (cells.status->write(s)) cells.changed();
    log::debug(log::kConnection,
               std::string("Updated status: connected=") + (s.connected ? "true" : "false"));
  }
  void policy(const TrayPolicy& p) {
    if (cells.policy->write(p)) cells.changed();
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

Result<void> handle_agent_line(std::string_view line, const LinkCells& cells) {
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  std::string_view text = trim_unicode_whitespace(line);
  if (text.empty()) return {};
  auto message = read_message(text);
  if (!message) {
    // Both parts may carry the agent's text: each is cut and escaped.
    std::string entry = "Invalid response: ";
    entry += log::outside_text(message.error().message());
    entry += " - ";
    entry += log::outside_text(text);
    log::warn(log::kConnection, entry);
    return {};
  }
  std::visit(Apply{cells}, *message);
  return {};
}

}  // namespace kestrum::ipc
