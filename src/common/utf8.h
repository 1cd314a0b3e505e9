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

// `text` made safe to show on any desktop: every C0 and C1 control, DEL,
// bidirectional control, noncharacter (U+FDD0-U+FDEF, U+xFFFE, U+xFFFF) and
// byte that is not well-formed UTF-8 becomes U+FFFD. Session buses refuse
// strings with noncharacters, and controls could reorder or hide what a
// label says.
std::string displayable_text(std::string_view text);

// The length in bytes of the longest prefix of UTF-8 `text` that takes at
// most `max_units` UTF-16 code units and ends on a character boundary.
std::size_t utf16_prefix_length(std::string_view text, std::size_t max_units);

}  // namespace kestrum
