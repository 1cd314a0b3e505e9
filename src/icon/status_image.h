// The status picture as the notification area takes it.
#pragma once

#include <memory>

#include "common/error.h"
#include "icon/icon_looks.h"

namespace kestrum::icon {

// One picture to show: its state and the native icon made for the bar's
// theme (a Windows HICON of `size` pixels; none on systems without a
// notification-area icon service, where the desktop draws the pictures its
// host reads). Copies share the native icon, which is destroyed with the last.
struct StatusImage {
  IconState state = IconState::Reconnecting;
  int size = kIconSize;
  std::shared_ptr<void> native;
  IconTheme theme = IconTheme::LightBar;
};

// The picture for `state`: where there is a native icon service, drawn
// afresh and made into the native icon at the size the notification area
// shows icons at now (status_icon_size()). Fails with "Failed to create
// icon" (the system's error as its cause).
Result<StatusImage> create_status_icon(IconState state);

// The native icon's size in pixels: the notification area's small-icon size
// at the display's scale, as the tray's window last found it (16 at 100 %,
// 20 at 125 %, 24 at 150 %, 32 at 200 %); 32 until it is set.
int status_icon_size();
void set_status_icon_size(int pixels);

// The bar the native icon is made for: on Windows the taskbar's theme, as
// the tray's window last found it; a light bar until it is set.
IconTheme status_icon_theme();
void set_status_icon_theme(IconTheme theme);

}  // namespace kestrum::icon
