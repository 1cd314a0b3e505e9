// The StatusNotifierItem object on the session bus: the icon's pictures, its
// tooltip and accessible description as properties, the signals that tell
// hosts to read them again, and registration with the panel's watcher.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "icon/icon_looks.h"
#include "icon/icon_resample.h"

namespace kestrum::desktop {

// The sizes the item offers, the host picking: 16 (GNOME), 20, 22 (common
// panels), 24 and the 32 px drawing.
inline constexpr int kItemPixmapSizes[] = {16, 20, 22, 24, 32};

// A picture as IconPixmap carries it: ARGB32 in network byte order
// (A, R, G, B), rows top first.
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
  // Whether a watcher has taken the item (and has not left the bus since).
  bool registered() const { return registered_; }

  // Shows `state` for `theme`: one NewIcon for the pictures and their
  // description together, none when the look is the one shown. The
  // pictures are drawn when a host first reads them. Fails with the bus's
  // error.
  Result<void> set_look(icon::IconState state, icon::IconTheme theme);
  // Replaces the tooltip: one NewToolTip when it differs.
  Result<void> set_tooltip(std::string_view text);

 private:
  friend struct SniItemCallbacks;
  void register_with_watcher();
  static int on_registered(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int on_name(sd_bus_message* reply, void* self, sd_bus_error* error);
  void warn_no_watcher(std::string_view why);
  static int on_watcher_changed(sd_bus_message* m, void* self, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  sd_bus_slot* registering_ = nullptr;
  const char* menu_path_ = nullptr;
  std::string name_;
  bool warned_no_watcher_ = false;
  bool registered_ = false;

  std::optional<std::pair<icon::IconState, icon::IconTheme>> look_;
  // The look's pictures as IconPixmap carries them, drawn at the first read.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> pixmaps_;
  std::string tooltip_;
};

}  // namespace kestrum::desktop
