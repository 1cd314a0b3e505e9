#include "tray/sni_tray_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/log.h"

namespace kestrum::tray {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// sd-bus reports failures as negative errno values.
Error bus_error(int r) {
  return os_error(std::error_code(-r, std::generic_category()));
}

}  // namespace

std::vector<IconPixels> item_pixmap_sizes(const IconCanvas& canvas) {
  // 32 px exactly as drawn; the smaller sizes hosts draw at (16, and 22 and
  // 24 on common panels), averaged so that thin strokes stay whole.
  return {resample(canvas, 16), resample(canvas, 22), resample(canvas, 24), resample(canvas, 32)};
}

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

sigset_t tray_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  return signals;
}

void block_tray_signals() {
  sigset_t signals = tray_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::string dbusmenu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// The C callbacks of the two exported objects.
struct SniCallbacks {
  static SniTray* self(void* userdata) { return static_cast<SniTray*>(userdata); }

  static int string_property(sd_bus_message* reply, const char* value) {
    return sd_bus_message_append(reply, "s", value);
  }

  static int item_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error*) {
    SniTray* t = self(userdata);
    std::string_view p = property;
    if (p == "Category") return string_property(reply, "SystemServices");
    if (p == "Id") return string_property(reply, "kestrum-tray");
    if (p == "Title") return string_property(reply, "Kestrum Tray");
    if (p == "Status") return string_property(reply, "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap") return pixmaps(reply, t->pixmaps_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(reply, {});
    if (p == "ToolTip") {
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", "");
      if (r >= 0) r = pixmaps(reply, {});
      if (r >= 0) r = sd_bus_message_append(reply, "ss", t->tooltip_.c_str(), "");
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName,
    // IconThemePath: present and empty, as hosts read them all.
    return string_property(reply, "");
  }

  static int pixmaps(sd_bus_message* reply, const std::vector<IconPixels>& images) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const IconPixels& image : images) {
      if (r < 0) break;
      std::vector<std::uint8_t> argb = argb32_network_order(image);
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", image.size, image.size);
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Activate, SecondaryActivate, ContextMenu, Scroll: the item is a menu
  // (ItemIsMenu), so hosts open the dbusmenu menu; nothing else to do.
  static int ignore_method(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  // --- com.canonical.dbusmenu ---

  // Item ids: 0 is the root, entry k of the model is k + 1.
  static bool valid_id(SniTray* t, int id) {
    return id >= 0 && id <= static_cast<int>(t->menu_.size());
  }

  static bool wanted(const std::vector<std::string>& names, std::string_view name) {
    if (names.empty()) return true;
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  }

  static int append_prop(sd_bus_message* m, const char* name, const char* type, const void* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", name);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) {
      if (type[0] == 's') {
        r = sd_bus_message_append(m, "s", static_cast<const char*>(value));
      } else {
        r = sd_bus_message_append(m, "b", *static_cast<const int*>(value));
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  static int item_properties(sd_bus_message* m, SniTray* t, int id,
                             const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (id == 0) {
      if (wanted(names, "children-display")) r = append_prop(m, "children-display", "s", "submenu");
    } else {
      const menu::MenuEntry& e = t->menu_[static_cast<std::size_t>(id - 1)];
      if (e.kind == menu::MenuEntry::Kind::Separator) {
        if (wanted(names, "type")) r = append_prop(m, "type", "s", "separator");
      } else {
        std::string label = dbusmenu_label(e.label);
        int enabled = e.enabled ? 1 : 0;
        if (r >= 0 && wanted(names, "label")) r = append_prop(m, "label", "s", label.c_str());
        if (r >= 0 && wanted(names, "enabled")) r = append_prop(m, "enabled", "b", &enabled);
      }
      int visible = 1;
      if (r >= 0 && wanted(names, "visible")) r = append_prop(m, "visible", "b", &visible);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // (ia{sv}av) for `id`, with its children when it is the root.
  static int layout(sd_bus_message* m, SniTray* t, int id, int depth,
                    const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = item_properties(m, t, id, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (r >= 0 && id == 0 && depth != 0) {
      for (std::size_t k = 0; k < t->menu_.size() && r >= 0; ++k) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = layout(m, t, static_cast<int>(k + 1), depth - 1, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  static int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* s = nullptr;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0)
      out.emplace_back(s);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
  }

  static int read_ints(sd_bus_message* m, std::vector<int>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    int v = 0;
    while ((r = sd_bus_message_read(m, "i", &v)) > 0)
      out.push_back(v);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
  }

  static int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    SniTray* t = self(userdata);
    int parent = 0, depth = -1;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    std::vector<std::string> names;
    if (r >= 0) r = read_strings(m, names);
    if (r < 0) return r;
    if (!valid_id(t, parent)) {
      return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.InvalidId", "No such item");
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", t->revision_);
    if (r >= 0) r = layout(reply, t, parent, depth, names);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    SniTray* t = self(userdata);
    std::vector<int> ids;
    std::vector<std::string> names;
    int r = read_ints(m, ids);
    if (r >= 0) r = read_strings(m, names);
    if (r < 0) return r;
    if (ids.empty()) {
      for (std::size_t k = 0; k <= t->menu_.size(); ++k)
        ids.push_back(static_cast<int>(k));
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int id : ids) {
      if (r < 0 || !valid_id(t, id)) continue;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", id);
      if (r >= 0) r = item_properties(reply, t, id, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    SniTray* t = self(userdata);
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    if (!valid_id(t, id) || id == 0) {
      return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.InvalidId", "No such item");
    }
    const menu::MenuEntry& e = t->menu_[static_cast<std::size_t>(id - 1)];
    std::string_view n = name;
    if (n == "label" && e.kind == menu::MenuEntry::Kind::Text) {
      return sd_bus_reply_method_return(m, "v", "s", dbusmenu_label(e.label).c_str());
    }
    if (n == "enabled") return sd_bus_reply_method_return(m, "v", "b", e.enabled ? 1 : 0);
    if (n == "visible") return sd_bus_reply_method_return(m, "v", "b", 1);
    if (n == "type" && e.kind == menu::MenuEntry::Kind::Separator) {
      return sd_bus_reply_method_return(m, "v", "s", "separator");
    }
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownProperty", name);
  }

  // A click reaches the click receiver as the item's identifier; the loop
  // runs the handler once this message is processed.
  static void clicked(SniTray* t, int id, std::string_view event) {
    if (event != "clicked" || id <= 0 || !valid_id(t, id)) return;
    const menu::MenuEntry& e = t->menu_[static_cast<std::size_t>(id - 1)];
    if (e.kind == menu::MenuEntry::Kind::Text && e.enabled && e.id) t->clicks_.push_back(*e.id);
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    clicked(self(userdata), id, name);
    return sd_bus_reply_method_return(m, "");
  }

  static int event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    SniTray* t = self(userdata);
    std::vector<int> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
      r = sd_bus_message_enter_container(m, 'r', "isvu");
      if (r <= 0) break;
      int id = 0;
      const char* name = nullptr;
      r = sd_bus_message_read(m, "is", &id, &name);
      if (r >= 0) r = sd_bus_message_skip(m, "vu");
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) break;
      if (!valid_id(t, id)) unknown.push_back(id);
      clicked(t, id, name);
    }
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
      r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // The menu is about to open: the handler runs first, so that the menu (its
  // relative check-in time above all) is current; an update is needed when
  // that replaced it.
  static bool bring_up_to_date(SniTray* t) {
    log::trace(log::kTray, "Popup menu about to show");
    std::uint32_t before = t->revision_;
    t->event();
    return t->revision_ != before;
  }

  static int about_to_show(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "b", bring_up_to_date(self(userdata)) ? 1 : 0);
  }

  static int about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    SniTray* t = self(userdata);
    std::vector<int> ids;
    int r = read_ints(m, ids);
    if (r < 0) return r;
    std::vector<int> updates, unknown;
    bool updated = bring_up_to_date(t);
    for (int id : ids) {
      if (!valid_id(t, id)) {
        unknown.push_back(id);
      } else if (updated) {
        updates.push_back(id);
      }
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
      r = sd_bus_message_append_array(reply, 'i', updates.data(), updates.size() * sizeof(int));
    if (r >= 0)
      r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int menu_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void*, sd_bus_error*) {
    std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return string_property(reply, "ltr");
    if (p == "Status") return string_property(reply, "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }
};

namespace {

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", SniCallbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", SniCallbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", SniCallbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", SniCallbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", SniCallbacks::item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", SniCallbacks::item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", SniCallbacks::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", SniCallbacks::ignore_method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", SniCallbacks::ignore_method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SniCallbacks::ignore_method,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", SniCallbacks::ignore_method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", SniCallbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", SniCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniCallbacks::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", SniCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", SniCallbacks::get_layout,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", SniCallbacks::get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", SniCallbacks::get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", SniCallbacks::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", SniCallbacks::event_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", SniCallbacks::about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", SniCallbacks::about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

Result<std::unique_ptr<SniTray>> SniTray::create() {
  std::unique_ptr<SniTray> tray(new SniTray());
  int r = sd_bus_open_user(&tray->bus_);
  if (r < 0) {
    tray->bus_ = nullptr;
    return bus_error(r).context("Cannot connect to the session bus");
  }
  // The wake: the link's cell writes make it readable.
  tray->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The session's end and Ctrl-C, as readable events of the loop; SIGCHLD
  // too, to reap the programs the actions start.
  block_tray_signals();
  sigset_t signals = tray_signals();
  tray->signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (tray->wake_fd_ < 0 || tray->signal_fd_ < 0) {
    return os_error(std::error_code(errno, std::generic_category()))
        .context("Cannot set up the event loop");
  }
  return tray;
}

SniTray::~SniTray() {
  remove_icon();
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
}

Result<void> SniTray::export_objects() {
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_object_vtable(bus_, &slot, kItemPath, kItemInterface, kItemVtable, this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  r = sd_bus_add_object_vtable(bus_, &slot, kMenuPath, kMenuInterface, kMenuVtable, this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  // A panel that comes (back) later owns the watcher's name anew.
  r = sd_bus_match_signal(
      bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameOwnerChanged",
      reinterpret_cast<sd_bus_message_handler_t>(&SniTray::on_name_owner_changed), this);
  if (r < 0) return bus_error(r);
  slots_.push_back(slot);
  r = sd_bus_request_name(bus_, name_.c_str(), 0);
  if (r < 0) return bus_error(r);
  exported_ = true;
  return {};
}

void SniTray::register_with_watcher(bool log_failure) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus_, kWatcherName, kWatcherPath, kWatcherName,
                             "RegisterStatusNotifierItem", &error, nullptr, "s", name_.c_str());
  registered_ = r >= 0;
  // Shown in a panel now: at start-up, or when a panel (back) took it.
  if (registered_) log::info(log::kTray, "Tray icon created");
  if (!registered_ && log_failure && !warned_no_watcher_) {
    warned_no_watcher_ = true;
    log::warn(log::kTray,
              std::string("No notification area yet: the icon will be shown when one appears (") +
                  (error.message ? error.message : std::strerror(-r)) + ")");
  }
  sd_bus_error_free(&error);
}

int SniTray::on_name_owner_changed(sd_bus_message* m, void* userdata, void*) {
  auto* self = static_cast<SniTray*>(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::string_view(name) != kWatcherName) return 0;
  if (new_owner && *new_owner) {
    // A panel (back) on the bus: register with it.
    self->register_with_watcher(false);
  } else {
    self->registered_ = false;
  }
  return 0;
}

bool SniTray::add_icon(const StatusImage& image, std::string_view tooltip,
                       const menu::MenuModel& model) {
  pixmaps_ = item_pixmap_sizes(image.canvas);
  tooltip_ = std::string(tooltip);
  menu_ = model;
  if (!exported_) {
    if (auto r = export_objects(); !r) {
      log::warn(log::kTray, "Cannot export the tray icon: " + r.error().message());
      return false;
    }
  }
  register_with_watcher(true);
  return registered_;
}

void SniTray::remove_icon() {
  if (!exported_) return;
  for (sd_bus_slot* slot : slots_)
    sd_bus_slot_unref(slot);
  slots_.clear();
  // The watcher drops the item when its name leaves the bus.
  sd_bus_release_name(bus_, name_.c_str());
  sd_bus_flush(bus_);
  exported_ = false;
  registered_ = false;
}

Result<void> SniTray::set_image(const StatusImage& image) {
  pixmaps_ = item_pixmap_sizes(image.canvas);
  if (!exported_) return {};
  int r = sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewIcon", "");
  if (r < 0) return bus_error(r);
  return {};
}

Result<void> SniTray::set_tooltip(std::string_view text) {
  tooltip_ = std::string(text);
  if (!exported_) return {};
  int r = sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
  if (r < 0) return bus_error(r);
  return {};
}

void SniTray::set_menu(const menu::MenuModel& model) {
  menu_ = model;
  ++revision_;
  if (exported_)
    sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, 0);
}

std::optional<std::string> SniTray::try_take() {
  if (clicks_.empty()) return std::nullopt;
  std::string id = std::move(clicks_.front());
  clicks_.erase(clicks_.begin());
  return id;
}

void SniTray::request_exit(int code) {
  exit_requested_ = true;
  exit_code_ = code;
}

void SniTray::wake() {
  std::uint64_t one = 1;
  // A full counter is still a pending wake: nothing is lost by a failure.
  (void)!write(wake_fd_, &one, sizeof one);
}

void SniTray::event() {
  // AboutToShow runs it from inside bus processing: folded, never nested.
  handler_.run();
}

void SniTray::reap_children() {
  // The programs the actions start are not waited for, only reaped.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int SniTray::run(std::function<void()> on_event) {
  handler_.set(std::move(on_event));
  event();
  while (!exit_requested_) {
    // Everything the bus has already delivered, before sleeping.
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) log::warn(log::kTray, "The session bus failed: " + bus_error(r).message());
    event();
    if (exit_requested_) break;

    std::uint64_t usec = UINT64_MAX;
    sd_bus_get_timeout(bus_, &usec);
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {wake_fd_, POLLIN, 0},
                     {signal_fd_, POLLIN, 0}};
    // No timer of ours: without a pending bus call, poll sleeps until a
    // descriptor has something.
    int timeout = -1;
    if (usec != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
      timeout = usec <= now_usec ? 0 : static_cast<int>((usec - now_usec + 999) / 1000);
    }
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if (fds[2].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(signal_fd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) {
          reap_children();
        } else if (!exit_requested_) {
          signal_ = sigabbrev_np(static_cast<int>(info.ssi_signo))
                        ? std::string("SIG") + sigabbrev_np(static_cast<int>(info.ssi_signo))
                        : std::to_string(info.ssi_signo);
          request_exit(0);
        }
      }
    }
  }
  handler_.set(nullptr);
  return exit_code_;
}

}  // namespace kestrum::tray
