#include "tray/click_queue.h"

#include "common/log.h"

namespace kestrum::tray {

bool ClickQueue::push(std::string id) {
  // A host or a user that clicks faster than the loop runs cannot make the
  // tray hold more.
  if (clicks_.size() >= max_) {
    log::debug(log::kTray, "Menu click dropped: too many waiting");
    return false;
  }
  clicks_.push_back(std::move(id));
  return true;
}

std::optional<std::string> ClickQueue::take() {
  if (clicks_.empty()) return std::nullopt;
  std::string id = std::move(clicks_.front());
  clicks_.pop_front();
  return id;
}

}  // namespace kestrum::tray
