// The loop's per-event handler, never re-entered: the platform layers call
// it from places that can nest (a window procedure inside a menu's modal
// loop, a bus method inside bus processing), so an event that arrives while
// it runs is folded into one more run right after.
#pragma once

#include <functional>
#include <utility>

namespace kestrum::tray {

class FoldedHandler {
 public:
  // The handler to run for events; none: events do nothing.
  void set(std::function<void()> handler) { handler_ = std::move(handler); }

  // Runs the handler now, or, when called from inside a run, once more as
  // soon as that run is over.
  void run() {
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
    do {
      again_ = false;
      if (handler_) handler_();
    } while (again_);
    running_ = false;
  }

 private:
  std::function<void()> handler_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace kestrum::tray
