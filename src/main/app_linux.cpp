#include "desktop/linux/sni_desktop.h"
#include "icon/status_image.h"
#include "main/app.h"

namespace kestrum {

Result<std::unique_ptr<tray::Desktop>> make_desktop(tray::ClickQueue& clicks) {
  // An item cannot know its panel's colour: its pictures are the ones that
  // stand out on light and dark bars alike.
  icon::set_status_icon_theme(icon::IconTheme::AnyBar);
  auto desktop = desktop::SniDesktop::create(clicks);
  if (!desktop) return desktop.error();
  return std::unique_ptr<tray::Desktop>(std::move(*desktop));
}

}  // namespace kestrum
