// The scheme of an address, as RFC 3986 writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// The scheme of an address ("https" in "https://x", as written), or nothing
// when the text does not start with one (a letter, then letters, digits,
// "+", "-" or ".", then ":").
std::optional<std::string> address_scheme(std::string_view address);

}  // namespace kestrum
