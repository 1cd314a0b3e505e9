#include "common/utf8.h"

#include <cstdio>

namespace kestrum {
namespace {

// The continuation bytes a lead byte takes, and the range its first
// continuation byte must be in (no overlongs, surrogates or values above
// U+10FFFF); -1 for a byte that cannot lead.
struct Lead {
  int extra;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char c) {
  if (c < 0x80) return {0, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
  const std::size_t left = text.size() - at;
  const Lead lead = lead_of(p[0]);
  if (lead.extra < 0 || left <= static_cast<std::size_t>(lead.extra)) return {};
  if (lead.extra == 0) return {p[0], 1};
  if (p[1] < lead.lo || p[1] > lead.hi) return {};
  char32_t cp = p[0] & (0x3Fu >> lead.extra);
  for (int k = 1; k <= lead.extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (p[k] & 0x3Fu);
  }
  return {cp, static_cast<std::size_t>(lead.extra) + 1};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    Utf8Char c = decode_utf8(text, at);
    if (c.length == 0) return false;
    at += c.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t utf16_prefix_length(std::string_view text, std::size_t max_units) {
  std::size_t units = 0, at = 0;
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    // Lead bytes say the length; four-byte characters take two units.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t cost = n == 4 ? 2 : 1;
    if (units + cost > max_units || at + n > text.size()) break;
    units += cost;
    at += n;
  }
  return at;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  // Back to the start of the character that the byte after the cut is in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

std::size_t control_at(std::string_view text, std::size_t at, unsigned& code) {
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) {
    code = c;
    return 1;
  }
  // U+0080 to U+009F: C1 controls (CSI among them), 0xC2 and a second byte
  // below 0xA0 in UTF-8.
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
    code = static_cast<unsigned char>(text[at + 1]);
    return 2;
  }
  return 0;
}

void append_hex_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", code);
  out += buf;
}

}  // namespace kestrum
