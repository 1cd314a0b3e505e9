// The clicks a desktop took from the user, waiting for the loop's handler to
// carry them out: bounded, oldest first. Event-loop thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace kestrum::tray {

class ClickQueue {
 public:
  // The most clicks that wait at once; more are dropped.
  static constexpr std::size_t kMaxPending = 32;

  explicit ClickQueue(std::size_t max_pending = kMaxPending) : max_(max_pending) {}

  // Adds a click on the item with identifier `id`; false (after a DEBUG
  // line) when kMaxPending clicks wait already.
  bool push(std::string id);
  // The oldest click, or nothing.
  std::optional<std::string> take();
  bool empty() const { return clicks_.empty(); }

 private:
  std::size_t max_;
  std::deque<std::string> clicks_;
};

}  // namespace kestrum::tray
