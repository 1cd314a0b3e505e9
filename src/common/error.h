// Error values: an outermost message over a chain of causes.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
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

// The outcome of an operation: a value, or the Error that stopped it.
// (std::expected is not available with every compiler the project builds with.)
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : value_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return value_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value; only when there is one.
  T& operator*() & { return std::get<0>(value_); }
  const T& operator*() const& { return std::get<0>(value_); }
  T&& operator*() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }

  // The error; only when there is no value.
  const Error& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, Error> value_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// An operating-system error: "<the system's description> (os error N)".
Error os_error(const std::error_code& ec);

// A failure with one message and no cause.
inline Error fail(std::string message) {
  return Error(std::move(message));
}

}  // namespace kestrum
