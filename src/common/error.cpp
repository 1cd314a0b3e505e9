/*
 * Formats errors as text: os_error turns a system error code into a message that ends with its
 * number, and Error::report lays out the message chain, indenting a single cause and numbering two
 * or more.
 */
#include "common/error.h"

#include <cstdio>

namespace kestrum {

Error os_error(const std::error_code& ec) {
  std::string text = ec.message();
  // Windows' descriptions end in a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return Error(text + " (os error " + std::to_string(ec.value()) + ")");
}

std::string Error::report() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += '\n';
    if (chain_.size() == 2) {
      out += "    ";
    } else {
      char index[32];
      // %5zu right-aligns the index in five columns, so the first cause reads "    0: ".
      std::snprintf(index, sizeof index, "%5zu: ", i - 1);
      out += index;
    }
    out += chain_[i];
  }
  return out;
}

}  // namespace kestrum
