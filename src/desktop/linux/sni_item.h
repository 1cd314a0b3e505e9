// The StatusNotifierItem object on the session bus: the icon's pictures, its
// tooltip and accessible description as properties, the signals that tell
// hosts to read them again, and registration with the panel's watcher.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "icon/icon_looks.h"
#include "icon/icon_resample.h"

namespace kestrum::desktop {

// The item's pixmaps of `state` for `theme`: drawn on the pixel grid at 16,
// 20 and 24 px, the 32 px drawing, and 22 px (common panels) averaged from
// it.
std::vector<icon::IconPixels> item_pixmap_sizes(icon::IconState state, icon::IconTheme theme);
// ARGB32 in network byte order (A, R, G, B), rows top first.
std::vector<std::uint8_t> argb32_network_order(const icon::IconPixels& image);

class SniItem {
 public:
  SniItem() = default;
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Serves the item on `bus` under a name of its own, with its menu at
  // `menu_path`, and registers with the watcher: now, or (after one WARN)
  // whenever a watcher appears, as often as the panel comes back. The
  // registration never blocks: its answer comes back through the bus.
  Result<void> export_on(sd_bus* bus, const char* menu_path);
  // Takes the item off the bus (also done on destruction).
  void unexport();
  // The item's bus name ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const { return name_; }

  // Replaces the pictures; fails with the bus's error.
  Result<void> set_pixmaps(std::vector<icon::IconPixels> pixmaps);
  // Replaces the tooltip, and with it the accessible description.
  Result<void> set_tooltip(std::string_view text);

 private:
  friend struct SniItemCallbacks;
  void register_with_watcher();
  static int on_registered(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int on_watcher_changed(sd_bus_message* m, void* self, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  sd_bus_slot* registering_ = nullptr;
  const char* menu_path_ = nullptr;
  std::string name_;
  bool warned_no_watcher_ = false;

  std::vector<icon::IconPixels> pixmaps_;
  std::string tooltip_;
};

}  // namespace kestrum::desktop
