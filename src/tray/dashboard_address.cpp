#include "tray/dashboard_address.h"

#include "common/uri.h"

namespace kestrum::tray {

std::optional<std::string> dashboard_refusal(std::string_view address) {
  auto scheme = address_scheme(address);
  std::string lower;
  for (char c : scheme.value_or(""))
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower != "http" && lower != "https") {
    return "its scheme is " + (scheme ? "\"" + *scheme + "\"" : std::string("missing")) +
           ", not http or https";
  }
  for (char ch : address) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`') {
      return std::string(
          "it holds a space, control character, quote, backslash, angle bracket "
          "or backtick");
    }
  }
  // "//" authority, then the host: what is left of it without user
  // information and port must not be empty.
  std::string_view rest = address.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::string("it has no host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return std::string("it has no host");
  return std::nullopt;
}

}  // namespace kestrum::tray
