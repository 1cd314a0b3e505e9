/*
 * Extracts the scheme before the first colon of an address and checks its characters against RFC
 * 3986's scheme rule.
 */
#include "common/uri.h"

namespace kestrum {

std::optional<std::string> address_scheme(std::string_view address) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  std::size_t colon = address.find(':');
  // No colon, or an empty scheme as in ":x", means there is no scheme.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(address[0])) return std::nullopt;
  for (std::size_t k = 1; k < colon; ++k) {
    char c = address[k];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  return std::string(address.substr(0, colon));
}

}  // namespace kestrum
