#include "tray/dashboard_address.h"

#include "common/uri.h"
#include "common/utf8.h"

namespace kestrum::tray {
namespace {

// Code points that can split or extend an address on its way through an
// opener, or make it read as something else: controls (C0, DEL, C1), every
// Unicode space (a space ends an argument on many a command line), line and
// paragraph separators, bidirectional controls (which reorder what the user
// sees), the byte-order mark, and ", \, <, >, `.
bool splits(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == '"' || cp == '\\' || cp == '<' || cp == '>' || cp == '`') return true;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
      cp == 0x3000 || cp == 0xA0) {
    return true;  // spaces
  }
  if (cp == 0x2028 || cp == 0x2029) return true;  // line and paragraph separators
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2066 && cp <= 0x2069)) {
    return true;  // bidirectional controls
  }
  return cp == 0xFEFF;
}

// Whether `host` holds a character that shows: not only zero-width ones.
bool visible(std::string_view host) {
  for (std::size_t at = 0; at < host.size();) {
    Utf8Char c = decode_utf8(host, at);
    char32_t cp = c.code_point;
    bool invisible = cp == 0xAD || cp == 0x034F || cp == 0x180E || (cp >= 0x200B && cp <= 0x200D) ||
                     (cp >= 0x2060 && cp <= 0x2064);
    if (!invisible && cp != '[' && cp != ']') return true;
    at += c.length == 0 ? 1 : c.length;
  }
  return false;
}

}  // namespace

std::optional<std::string> dashboard_refusal(std::string_view address) {
  auto scheme = address_scheme(address);
  std::string lower;
  for (char c : scheme.value_or(""))
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower != "http" && lower != "https") {
    return "its scheme is " + (scheme ? "\"" + *scheme + "\"" : std::string("missing")) +
           ", not http or https";
  }
  for (std::size_t at = 0; at < address.size();) {
    Utf8Char c = decode_utf8(address, at);
    if (c.length == 0 || splits(c.code_point)) {
      return std::string(
          "it holds a space, control character, quote, backslash, angle bracket "
          "or backtick");
    }
    at += c.length;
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
  if (!visible(host) || host == "[]") return std::string("it has no host");
  return std::nullopt;
}

}  // namespace kestrum::tray
