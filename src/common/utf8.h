// UTF-8 checks shared by the agent link and the tools.
#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The length of the longest prefix of `text` of at most `max` bytes that
// does not end inside a character (`text` is UTF-8).
std::size_t utf8_prefix_length(std::string_view text, std::size_t max);

// Appends the UTF-8 form of code point `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace kestrum
