#include "icon/status_image.h"

#include <atomic>

namespace kestrum::icon {
namespace {

// Set by the tray's window from the display's scale; read wherever a native
// icon is made.
std::atomic<int> g_size{kIconSize};
std::atomic<IconTheme> g_theme{IconTheme::LightBar};

}  // namespace

int status_icon_size() {
  return g_size;
}

void set_status_icon_size(int pixels) {
  g_size = pixels;
}

IconTheme status_icon_theme() {
  return g_theme;
}

void set_status_icon_theme(IconTheme theme) {
  g_theme = theme;
}

}  // namespace kestrum::icon
