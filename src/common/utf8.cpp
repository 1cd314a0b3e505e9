#include "common/utf8.h"

#include <utility>

namespace kestrum {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // no overlongs
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // no overlongs
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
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

namespace {

// The code point at `p` and its length, or length 0 when the bytes there are
// not a well-formed character.
std::pair<char32_t, std::size_t> decode_one(std::string_view text, std::size_t at) {
  std::size_t n = 1;
  for (; n <= 4 && at + n <= text.size(); ++n) {
    if (is_valid_utf8(text.substr(at, n))) break;
  }
  if (n > 4 || at + n > text.size()) return {0, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
  char32_t cp = n == 1 ? p[0] : n == 2 ? (p[0] & 0x1Fu) : n == 3 ? (p[0] & 0x0Fu) : (p[0] & 0x07u);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (p[k] & 0x3Fu);
  return {cp, n};
}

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

}  // namespace

std::string displayable_text(std::string_view text) {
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
    auto [cp, n] = decode_one(text, at);
    if (n == 0 || unsafe_to_show(cp)) {
      append_utf8(out, 0xFFFD);
      at += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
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

}  // namespace kestrum
