#include "icon/status_image.h"

namespace kestrum::icon {

// No native icon service here: nothing is drawn until a host reads the
// pictures.
Result<StatusImage> create_status_icon(IconState state) {
  return StatusImage{state, status_icon_size(), nullptr, status_icon_theme()};
}

}  // namespace kestrum::icon
