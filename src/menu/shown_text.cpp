/*
 * Prepares agent-supplied text for menus and tooltips. shown() copies printable ASCII and
 * well-formed UTF-8 unchanged and puts U+FFFD in place of each undecodable byte, control,
 * bidirectional control or noncharacter; the other functions cut the text to size before or after
 * that pass.
 */
#include "menu/shown_text.h"

#include <algorithm>

#include "common/uri.h"
#include "common/utf8.h"

namespace kestrum::menu {
namespace {

bool unsafe_to_show(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL, C1
  // Bidirectional controls: ALM, LRM, RLM, the embeddings and overrides,
  // and the isolates.
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2066 && cp <= 0x2069)) {
    return true;
  }
  // Noncharacters.
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// `text` made displayable; with `line_breaks`, "\n" and "\r\n" become "\n"
// instead of U+FFFD.
std::string shown(std::string_view text, bool line_breaks) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    // A lone carriage return is not a line break; it falls through to the control check and
    // becomes U+FFFD.
    if (line_breaks && (c == '\n' || (c == '\r' && text.substr(at, 2) == "\r\n"))) {
      out += '\n';
      at += c == '\n' ? 1 : 2;
      continue;
    }
    Utf8Char ch = decode_utf8(text, at);
    if (ch.length == 0 || unsafe_to_show(ch.code_point)) {
      append_utf8(out, 0xFFFD);
      // An undecodable sequence advances one byte, so each bad byte yields its own replacement.
      at += ch.length == 0 ? 1 : ch.length;
    } else {
      out.append(text.substr(at, ch.length));
      at += ch.length;
    }
  }
  return out;
}

}  // namespace

std::string displayable_text(std::string_view text) {
  return shown(text, false);
}

std::string truncate_label(std::string_view text) {
  // The limit counts bytes, and the cut happens before displayable_text, so replacements can make
  // the result longer than 30 bytes.
  if (text.size() <= 30) return std::string(text);
  return std::string(text.substr(0, utf8_prefix_length(text, 27))) + "...";
}

std::string label_value(std::string_view text) {
  return displayable_text(truncate_label(text));
}

std::string whole_value(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size(); ++characters) {
    if (characters == kWholeValueCharacters) {
      return displayable_text(std::string(text.substr(0, at)) + "...");
    }
    // An undecodable byte counts as one character, so the loop always advances.
    at += std::max<std::size_t>(decode_utf8(text, at).length, 1);
  }
  return displayable_text(text);
}

std::string tooltip_shown(std::string_view text) {
  std::string tooltip = shown(text, true);
  tooltip.resize(utf16_prefix_length(tooltip, kTooltipUnits));
  return tooltip;
}

std::string server_host(std::string_view url) {
  if (auto scheme = address_scheme(url); scheme && url.substr(scheme->size(), 3) == "://") {
    url.remove_prefix(scheme->size() + 3);
  } else if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
  }
  return std::string(url.substr(0, url.find('/')));
}

}  // namespace kestrum::menu
