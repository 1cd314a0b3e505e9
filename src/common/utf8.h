// UTF-8 checks shared by the agent link and the tools.
#pragma once

#include <string_view>

namespace kestrum {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace kestrum
