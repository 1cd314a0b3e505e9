// The status picture as the notification area takes it.
#pragma once

#include <memory>

#include "common/error.h"
#include "tray/icon_canvas.h"

namespace kestrum::tray {

// One drawn picture: its state, its pixels, and the native icon made from
// them (a Windows HICON; none on systems without a notification-area icon
// service). Copies share the native icon, which is destroyed with the last.
struct StatusImage {
  IconState state = IconState::Reconnecting;
  IconCanvas canvas;
  std::shared_ptr<void> native;
};

// Draws the picture for `state` afresh and makes the native icon from it.
// Fails with "Failed to create icon" (the system's error as its cause).
Result<StatusImage> create_status_icon(IconState state);

}  // namespace kestrum::tray
