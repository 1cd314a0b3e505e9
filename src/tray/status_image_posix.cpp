#include "tray/status_image.h"

#include <atomic>

namespace kestrum::tray {
namespace {
std::atomic<int> g_size{kIconSize};
}  // namespace

int status_icon_size() {
  return g_size;
}

void set_status_icon_size(int pixels) {
  g_size = pixels;
}

// No native icon service here: the picture itself is the image.
Result<StatusImage> create_status_icon(IconState state) {
  return StatusImage{state, draw_status_icon(state), status_icon_size(), nullptr};
}

}  // namespace kestrum::tray
