#include "desktop/linux/sni_item.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <utility>

#include "common/log.h"
#include "desktop/linux/bus_error.h"

namespace kestrum::desktop {

using icon::IconPixels;
using icon::IconState;
using icon::IconTheme;

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Only the watcher's own name changes matter: the bus daemon filters the
// rest, so other names coming and going never wake the loop.
constexpr char kWatcherMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

}  // namespace

std::vector<std::uint8_t> argb32_network_order(const IconPixels& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  for (std::size_t k = 0; k < image.rgba.size(); k += 4) {
    out[k] = image.rgba[k + 3];
    out[k + 1] = image.rgba[k];
    out[k + 2] = image.rgba[k + 1];
    out[k + 3] = image.rgba[k + 2];
  }
  return out;
}

// The C callbacks of the exported object.
struct SniItemCallbacks {
  static SniItem* self(void* userdata) { return static_cast<SniItem*>(userdata); }

  using Pixmaps = std::vector<std::pair<int, std::vector<std::uint8_t>>>;

  static int pixmaps(sd_bus_message* reply, const Pixmaps& images) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& [size, argb] : images) {
      if (r < 0) break;
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", size, size);
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // The look's pictures, drawn at the first read after it changed: a host
  // reads them after NewIcon, and the signal leaves before any drawing.
  static const Pixmaps& drawn(SniItem* t) {
    if (t->pixmaps_.empty() && t->look_) {
      for (int size : kItemPixmapSizes) {
        t->pixmaps_.emplace_back(
            size, argb32_network_order(status_picture(t->look_->first, t->look_->second, size)));
      }
    }
    return t->pixmaps_;
  }

  static int property(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error*) {
    SniItem* t = self(userdata);
    std::string_view p = property;
    auto text = [reply](const char* value) { return sd_bus_message_append(reply, "s", value); };
    if (p == "Category") return text("SystemServices");
    if (p == "Id") return text("kestrum-tray");
    if (p == "Title") return text("Kestrum Tray");
    if (p == "Status") return text("Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (p == "Menu") return sd_bus_message_append(reply, "o", t->menu_path_);
    if (p == "IconPixmap") return pixmaps(reply, drawn(t));
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(reply, {});
    // What a screen reader says of the icon: the program and its state. It
    // changes with the picture alone, so one NewIcon announces both.
    if (p == "IconAccessibleDesc" || p == "AttentionAccessibleDesc") {
      return text(t->look_ ? std::string(icon::icon_description(t->look_->first)).c_str() : "");
    }
    if (p == "ToolTip") {
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = text("");
      if (r >= 0) r = pixmaps(reply, {});
      if (r >= 0) r = sd_bus_message_append(reply, "ss", t->tooltip_.c_str(), "");
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName,
    // IconThemePath: present and empty, as hosts read them all.
    return text("");
  }

  // Activate, SecondaryActivate, ContextMenu, Scroll: the item is a menu
  // (ItemIsMenu), so hosts open the dbusmenu menu; nothing else to do.
  static int ignore_method(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }
};

namespace {

#define KESTRUM_ITEM_PROPERTY(name, type, flags) \
  SD_BUS_PROPERTY(name, type, SniItemCallbacks::property, 0, flags)

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    KESTRUM_ITEM_PROPERTY("Category", "s", SD_BUS_VTABLE_PROPERTY_CONST),
    KESTRUM_ITEM_PROPERTY("Id", "s", SD_BUS_VTABLE_PROPERTY_CONST),
    KESTRUM_ITEM_PROPERTY("Title", "s", SD_BUS_VTABLE_PROPERTY_CONST),
    KESTRUM_ITEM_PROPERTY("Status", "s", 0),
    KESTRUM_ITEM_PROPERTY("WindowId", "i", SD_BUS_VTABLE_PROPERTY_CONST),
    KESTRUM_ITEM_PROPERTY("IconThemePath", "s", 0),
    KESTRUM_ITEM_PROPERTY("IconName", "s", 0),
    KESTRUM_ITEM_PROPERTY("IconPixmap", "a(iiay)", 0),
    KESTRUM_ITEM_PROPERTY("IconAccessibleDesc", "s", 0),
    KESTRUM_ITEM_PROPERTY("OverlayIconName", "s", 0),
    KESTRUM_ITEM_PROPERTY("OverlayIconPixmap", "a(iiay)", 0),
    KESTRUM_ITEM_PROPERTY("AttentionIconName", "s", 0),
    KESTRUM_ITEM_PROPERTY("AttentionIconPixmap", "a(iiay)", 0),
    KESTRUM_ITEM_PROPERTY("AttentionAccessibleDesc", "s", 0),
    KESTRUM_ITEM_PROPERTY("AttentionMovieName", "s", 0),
    KESTRUM_ITEM_PROPERTY("ToolTip", "(sa(iiay)ss)", 0),
    KESTRUM_ITEM_PROPERTY("ItemIsMenu", "b", SD_BUS_VTABLE_PROPERTY_CONST),
    KESTRUM_ITEM_PROPERTY("Menu", "o", SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", SniItemCallbacks::ignore_method,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", SniItemCallbacks::ignore_method,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SniItemCallbacks::ignore_method,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", SniItemCallbacks::ignore_method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

#undef KESTRUM_ITEM_PROPERTY

}  // namespace

SniItem::~SniItem() {
  unexport();
}

Result<void> SniItem::export_on(sd_bus* bus, const char* menu_path) {
  bus_ = bus;
  menu_path_ = menu_path;
  // The name hosts expect of an item: the process id, then the item's
  // number within the process (this process has one, so 1).
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_object_vtable(bus_, &slot, kItemPath, kItemInterface, kItemVtable, this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  // A panel that comes (back) later owns the watcher's name anew.
  r = sd_bus_add_match(bus_, &slot, kWatcherMatch, &SniItem::on_watcher_changed, this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  // The well-known name is a courtesy to tools that list items by it: hosts
  // take the item by its connection (see register_with_watcher). Another
  // client may own it first (the process id is no secret); the item is
  // exported and registered all the same.
  r = sd_bus_request_name_async(bus_, &slot, name_.c_str(), 0, &SniItem::on_name, this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  register_with_watcher();
  return {};
}

int SniItem::on_name(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SniItem*>(userdata);
  std::string why;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    why = log::outside_text(error->message ? error->message : error->name ? error->name : "");
  } else {
    // The daemon's answer to RequestName: 1, the name is ours; 4, it was
    // already; 3, another connection owns it (2, queued, is not asked for).
    std::uint32_t code = 0;
    if (sd_bus_message_read(reply, "u", &code) < 0 || (code != 1 && code != 4)) {
      why = "another program owns it";
    }
  }
  if (!why.empty()) {
    log::warn(log::kTray, "Cannot own the name " + self->name_ +
                              ": the icon is registered by its connection alone (" + why + ")");
  }
  return 0;
}

void SniItem::warn_no_watcher(std::string_view why) {
  // Once until a watcher takes the item; then again should it go.
  if (std::exchange(warned_no_watcher_, true)) return;
  log::warn(log::kTray, "No notification area yet: the icon will be shown when one appears (" +
                            log::outside_text(why) + ")");
}

void SniItem::unexport() {
  if (!bus_) return;
  if (registering_) sd_bus_slot_unref(registering_);
  registering_ = nullptr;
  for (sd_bus_slot* slot : slots_)
    sd_bus_slot_unref(slot);
  slots_.clear();
  // The watcher drops the item when its name leaves the bus.
  sd_bus_release_name(bus_, name_.c_str());
  sd_bus_flush(bus_);
  bus_ = nullptr;
}

void SniItem::register_with_watcher() {
  // One registration at a time: a newer watcher replaces the call to an
  // older one. The answer arrives as a bus message, so a watcher that is
  // slow or never answers holds up nothing. The item is named by its object
  // path, which every watcher takes to mean this connection: GNOME's
  // AppIndicator extension, given the well-known name, now and then fails
  // to set the item up ("Argument two may not be null") and shows no icon.
  if (registering_) sd_bus_slot_unref(registering_);
  registering_ = nullptr;
  int r = sd_bus_call_method_async(bus_, &registering_, kWatcherName, kWatcherPath, kWatcherName,
                                   "RegisterStatusNotifierItem", &SniItem::on_registered, this, "s",
                                   kItemPath);
  if (r < 0) {
    registering_ = nullptr;
    warn_no_watcher(bus_error(r).message());
  }
}

int SniItem::on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SniItem*>(userdata);
  // The call is over: its slot goes with it.
  sd_bus_slot_unref(self->registering_);
  self->registering_ = nullptr;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (!error) {
    // Shown in a panel now: at start-up, or when a panel (back) took it.
    self->registered_ = true;
    self->warned_no_watcher_ = false;
    log::info(log::kTray, "Tray icon created");
  } else {
    // The watcher's text is another program's: escaped like the agent's.
    self->warn_no_watcher(error->message ? error->message
                          : error->name  ? error->name
                                         : "no answer");
  }
  return 0;
}

int SniItem::on_watcher_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SniItem*>(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // The daemon filters by name already; a match added by hand elsewhere
  // would not.
  if (std::string_view(name) != kWatcherName) return 0;
  self->registered_ = false;
  if (new_owner && *new_owner) {
    // A panel (back) on the bus: register with it.
    self->register_with_watcher();
  } else {
    self->warn_no_watcher("the notification area left the bus");
  }
  return 0;
}

Result<void> SniItem::set_look(IconState state, IconTheme theme) {
  if (look_ == std::pair(state, theme)) return {};
  look_ = std::pair(state, theme);
  pixmaps_.clear();
  if (!bus_) return {};
  int r = sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIcon", "");
  if (r < 0) return bus_error(r);
  return {};
}

Result<void> SniItem::set_tooltip(std::string_view text) {
  if (text == tooltip_) return {};
  tooltip_ = std::string(text);
  if (!bus_) return {};
  int r = sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
  if (r < 0) return bus_error(r);
  return {};
}

}  // namespace kestrum::desktop
