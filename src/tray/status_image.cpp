#include "tray/status_image.h"

#include <atomic>

namespace kestrum::tray {
namespace {

// Set by the tray's window from the display's scale; read wherever a native
// icon is made.
std::atomic<int> g_size{kIconSize};

}  // namespace

int status_icon_size() {
  return g_size;
}

void set_status_icon_size(int pixels) {
  g_size = pixels;
}

}  // namespace kestrum::tray
