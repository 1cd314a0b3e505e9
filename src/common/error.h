// Error values: an outermost message over a chain of causes.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kestrum {

// A failure as a value. The first message is the outermost one (the last
// context added); the rest are its causes, outermost first.
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message; this is what log lines show.
  const std::string& message() const { return chain_.front(); }

  // Messages under the outermost one, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

  // Returns this error wrapped in a new outermost message.
  Error context(std::string message) const& {
    Error wrapped(std::move(message));
    wrapped.chain_.insert(wrapped.chain_.end(), chain_.begin(), chain_.end());
    return wrapped;
  }

  // The full report: the message, then "Caused by:" and the causes, one per
  // line (indented when there is one, numbered from 0 when there are more).
  std::string report() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace kestrum
