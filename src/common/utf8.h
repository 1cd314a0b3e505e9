// UTF-8, in one place: checking, decoding, cutting without splitting a
// character, and finding the control characters that must not reach a
// terminal or a label as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrum {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// One character read from UTF-8 text.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // in bytes; 0 when the bytes are not one character
};

// The character that starts at byte `at` of `text`; length 0 when the bytes
// there do not form a well-formed character.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// The length of the longest prefix of `text` of at most `max` bytes that
// does not end inside a character (`text` is UTF-8).
std::size_t utf8_prefix_length(std::string_view text, std::size_t max);

// The length in bytes of the longest prefix of UTF-8 `text` that takes at
// most `max_units` UTF-16 code units and ends on a character boundary.
std::size_t utf16_prefix_length(std::string_view text, std::size_t max_units);

// Appends the UTF-8 form of code point `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

// The control character (C0, DEL, or C1: U+0080 to U+009F, two bytes) that
// starts at byte `at` of UTF-8 `text`: its length in bytes, or 0 when there
// is none; `code` gets its code point.
std::size_t control_at(std::string_view text, std::size_t at, unsigned& code);

// Appends "\u{hex}" for code point `code`, the escape log lines and error
// texts show a control character as.
void append_hex_escape(std::string& out, unsigned code);

}  // namespace kestrum
