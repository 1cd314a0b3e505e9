#include "icon/status_image.h"

namespace kestrum::icon {

// No native icon service here: the picture itself is the image.
Result<StatusImage> create_status_icon(IconState state) {
  return StatusImage{state, draw_status_icon(state), status_icon_size(), nullptr,
                     status_icon_theme()};
}

}  // namespace kestrum::icon
