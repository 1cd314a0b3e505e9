#include "desktop/linux/dbusmenu.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/linux/bus_error.h"

namespace kestrum::desktop {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";
constexpr char kInvalidId[] = "com.canonical.dbusmenu.Error.InvalidId";
constexpr char kTooLarge[] = "org.freedesktop.DBus.Error.LimitsExceeded";

using menu::MenuEntry;

// The properties a caller asks for, as bits: the menu has these five, and
// any other name asks for nothing.
enum Property : unsigned {
  kType = 1,
  kLabel = 2,
  kEnabled = 4,
  kVisible = 8,
  kChildrenDisplay = 16,
  kAll = 31,
};

// A caller may name each property many times; more names than this are no
// request a host makes.
constexpr std::size_t kMaxPropertyNames = 64;
// Ids one call may name, per row of the menu (hosts name each row once or a
// few times).
constexpr std::size_t kIdsPerRow = 1000;

bool wanted(unsigned names, Property property) {
  return (names & property) != 0;
}

int append_string_prop(sd_bus_message* m, const char* name, const char* value) {
  return sd_bus_message_append(m, "{sv}", name, "s", value);
}

int append_bool_prop(sd_bus_message* m, const char* name, bool value) {
  return sd_bus_message_append(m, "{sv}", name, "b", value ? 1 : 0);
}

// The property names at the read position, as bits (none given: all), read
// in place and never stored. More than kMaxPropertyNames: -E2BIG.
int read_property_names(sd_bus_message* m, unsigned& names) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  names = 0;
  std::size_t count = 0;
  const char* s = nullptr;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) {
    if (++count > kMaxPropertyNames) return -E2BIG;
    std::string_view name = s;
    names |= name == "type"               ? kType
             : name == "label"            ? kLabel
             : name == "enabled"          ? kEnabled
             : name == "visible"          ? kVisible
             : name == "children-display" ? kChildrenDisplay
                                          : 0u;
  }
  if (r < 0) return r;
  if (count == 0) names = kAll;
  return sd_bus_message_exit_container(m);
}

// The int32 array at the read position, read in place.
int read_ints(sd_bus_message* m, const std::int32_t*& ids, std::size_t& count) {
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  ids = static_cast<const std::int32_t*>(data);
  count = size / sizeof(std::int32_t);
  return r;
}

int reply_ints(sd_bus_message* call, const std::vector<std::int32_t>& first,
               const std::vector<std::int32_t>* second) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', first.data(), first.size() * 4);
  if (r >= 0 && second)
    r = sd_bus_message_append_array(reply, 'i', second->data(), second->size() * 4);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

}  // namespace

std::string dbusmenu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// The C callbacks of the exported object.
struct DbusMenuCallbacks {
  static DbusMenu* self(void* userdata) { return static_cast<DbusMenu*>(userdata); }

  // The entry behind an item id, or null; 0 is the root.
  static const MenuEntry* entry(DbusMenu* t, int id) { return menu::find_item(t->menu_, id); }
  static bool known(DbusMenu* t, int id) { return id == 0 || entry(t, id) != nullptr; }

  // The properties of `e` (the root when null) as a{sv}.
  static int properties(sd_bus_message* m, const MenuEntry* e, unsigned names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (!e) {
      if (wanted(names, kChildrenDisplay)) r = append_string_prop(m, "children-display", "submenu");
    } else if (e->kind == MenuEntry::Kind::Separator) {
      if (wanted(names, kType)) r = append_string_prop(m, "type", "separator");
    } else {
      if (wanted(names, kLabel))
        r = append_string_prop(m, "label", dbusmenu_label(e->label).c_str());
      if (r >= 0 && wanted(names, kEnabled)) r = append_bool_prop(m, "enabled", e->enabled);
    }
    if (r >= 0 && e && wanted(names, kVisible)) r = append_bool_prop(m, "visible", true);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // (ia{sv}av) for item `id`, with the entries as children when it is the
  // root and `depth` allows (any negative depth: all levels). The menu is
  // flat, so a layout is never more than two levels, whatever is asked.
  static int layout(sd_bus_message* m, DbusMenu* t, int id, int depth, unsigned names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = properties(m, id == 0 ? nullptr : entry(t, id), names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (id == 0 && depth != 0) {
      // No arithmetic on the caller's number: INT_MIN minus one overflows.
      const int below = depth < 0 ? -1 : depth - 1;
      for (const MenuEntry& e : t->menu_) {
        if (r < 0) break;
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = layout(m, t, e.item, below, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // A call too large for its purpose is answered with an error, unserved.
  static int too_large(sd_bus_error* error, const char* what) {
    return sd_bus_error_set(error, kTooLarge, what);
  }

  // The most ids a call may name: kIdsPerRow for each row and the root.
  static std::size_t max_ids(const DbusMenu* t) { return (t->menu_.size() + 1) * kIdsPerRow; }

  static int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DbusMenu* t = self(userdata);
    std::int32_t parent = 0, depth = -1;
    unsigned names = kAll;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) r = read_property_names(m, names);
    if (r == -E2BIG) return too_large(error, "Too many property names");
    if (r < 0) return r;
    if (!known(t, parent)) return sd_bus_error_set(error, kInvalidId, "No such item");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", t->revision_);
    if (r >= 0) r = layout(reply, t, parent, depth, names);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DbusMenu* t = self(userdata);
    const std::int32_t* asked = nullptr;
    std::size_t count = 0;
    unsigned names = kAll;
    int r = read_ints(m, asked, count);
    if (r >= 0 && count > max_ids(t)) return too_large(error, "Too many ids");
    if (r >= 0) r = read_property_names(m, names);
    if (r == -E2BIG) return too_large(error, "Too many property names");
    if (r < 0) return r;
    // Each item answered once, however often the list names it: the reply
    // stays as small as the menu, in one pass over the ids.
    std::vector<std::int32_t> ids;
    if (count == 0) {
      ids.push_back(0);
      for (const MenuEntry& e : t->menu_)
        ids.push_back(e.item);
    } else {
      std::vector<bool> taken(t->menu_.size() + 1, false);  // the root, then the rows
      for (std::size_t k = 0; k < count; ++k) {
        std::size_t row = 0;
        if (asked[k] != 0) {
          const MenuEntry* e = entry(t, asked[k]);
          if (!e) continue;
          row = static_cast<std::size_t>(e - t->menu_.data()) + 1;
        }
        if (!taken[row]) ids.push_back(asked[k]);
        taken[row] = true;
      }
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t id : ids) {
      if (r < 0) break;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", id);
      if (r >= 0) r = properties(reply, id == 0 ? nullptr : entry(t, id), names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DbusMenu* t = self(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    std::string_view n = name;
    // The root, which GetLayout serves as id 0.
    if (id == 0 && n == "children-display")
      return sd_bus_reply_method_return(m, "v", "s", "submenu");
    const MenuEntry* e = id == 0 ? nullptr : entry(t, id);
    if (!e) return sd_bus_error_set(error, kInvalidId, "No such item");
    bool text = e->kind == MenuEntry::Kind::Text;
    if (n == "label" && text) {
      return sd_bus_reply_method_return(m, "v", "s", dbusmenu_label(e->label).c_str());
    }
    if (n == "enabled" && text) return sd_bus_reply_method_return(m, "v", "b", e->enabled ? 1 : 0);
    if (n == "visible") return sd_bus_reply_method_return(m, "v", "b", 1);
    if (n == "type" && !text) return sd_bus_reply_method_return(m, "v", "s", "separator");
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.UnknownProperty", name);
  }

  // A click counts only on an action that this menu offers enabled; hidden,
  // disabled, informational and unknown ids do nothing.
  static bool clicked(DbusMenu* t, int id, std::string_view event) {
    if (event != "clicked") return false;
    const MenuEntry* e = entry(t, id);
    if (!e || e->kind != MenuEntry::Kind::Text || !e->enabled || !e->id) return false;
    t->on_click_(*e->id);
    return true;
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    clicked(self(userdata), id, name);
    return sd_bus_reply_method_return(m, "");
  }

  static int event_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DbusMenu* t = self(userdata);
    // Read whole first: a message too large is refused before any of its
    // clicks is taken.
    std::vector<std::pair<std::int32_t, bool>> events;  // id, "clicked"
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
      r = sd_bus_message_enter_container(m, 'r', "isvu");
      if (r <= 0) break;
      if (events.size() == max_ids(t)) return too_large(error, "Too many events");
      std::int32_t id = 0;
      const char* name = nullptr;
      r = sd_bus_message_read(m, "is", &id, &name);
      if (r >= 0) r = sd_bus_message_skip(m, "vu");
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) events.emplace_back(id, std::string_view(name) == "clicked");
    }
    if (r < 0) return r;
    std::vector<std::int32_t> unknown;
    std::size_t taken = 0;
    for (auto [id, click] : events) {
      if (!known(t, id)) {
        unknown.push_back(id);
      } else if (taken < DbusMenu::kMaxClicksPerMessage && click && clicked(t, id, "clicked")) {
        ++taken;
      }
    }
    return reply_ints(m, distinct(std::move(unknown)), nullptr);
  }

  // `ids` once each, in ascending order.
  static std::vector<std::int32_t> distinct(std::vector<std::int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

  // The menu is about to open: the handler runs first, so that the menu (its
  // relative check-in time above all) is current; the caller is told to
  // update when the layout changed since it last asked (a caller not seen
  // yet is told so too). Each caller's answer is its own: another client
  // asking cannot take a panel's update away.
  static bool bring_up_to_date(DbusMenu* t, sd_bus_message* call) {
    if (t->before_show_) t->before_show_();
    const char* sender = sd_bus_message_get_sender(call);
    std::string caller = sender ? sender : "";
    auto seen = t->shown_revision_.find(caller);
    bool needed = seen == t->shown_revision_.end() || seen->second != t->revision_;
    // Bounded, whoever calls: past kMaxCallers every caller is new again.
    if (seen == t->shown_revision_.end() && t->shown_revision_.size() >= DbusMenu::kMaxCallers)
      t->shown_revision_.clear();
    t->shown_revision_[caller] = t->revision_;
    return needed;
  }

  static int about_to_show(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "b", bring_up_to_date(self(userdata), m) ? 1 : 0);
  }

  static int about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    DbusMenu* t = self(userdata);
    const std::int32_t* asked = nullptr;
    std::size_t count = 0;
    int r = read_ints(m, asked, count);
    if (r < 0) return r;
    if (count > max_ids(t)) return too_large(error, "Too many ids");
    bool updated = bring_up_to_date(t, m);
    std::vector<std::int32_t> updates, unknown;
    for (std::size_t k = 0; k < count; ++k) {
      if (!known(t, asked[k])) {
        unknown.push_back(asked[k]);
      } else if (updated) {
        updates.push_back(asked[k]);
      }
    }
    unknown = distinct(std::move(unknown));
    return reply_ints(m, distinct(std::move(updates)), &unknown);
  }

  static int menu_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void*, sd_bus_error*) {
    std::string_view p = property;
    // Version 3 of the protocol: the one with AboutToShowGroup and
    // EventGroup, which hosts use when the menu says it has them.
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }
};

namespace {

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", DbusMenuCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", DbusMenuCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", DbusMenuCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", DbusMenuCallbacks::menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", DbusMenuCallbacks::get_layout,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                  DbusMenuCallbacks::get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", DbusMenuCallbacks::get_property,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", DbusMenuCallbacks::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", DbusMenuCallbacks::event_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", DbusMenuCallbacks::about_to_show,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", DbusMenuCallbacks::about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

DbusMenu::DbusMenu(std::function<void(std::string)> on_click, std::function<void()> before_show)
    : on_click_(std::move(on_click)), before_show_(std::move(before_show)) {}

DbusMenu::~DbusMenu() {
  unexport();
}

Result<void> DbusMenu::export_on(sd_bus* bus, const char* path) {
  int r = sd_bus_add_object_vtable(bus, &slot_, path, kInterface, kVtable, this);
  if (r < 0) {
    slot_ = nullptr;
    return bus_error(r);
  }
  bus_ = bus;
  path_ = path;
  return {};
}

void DbusMenu::unexport() {
  if (slot_) sd_bus_slot_unref(slot_);
  slot_ = nullptr;
  bus_ = nullptr;
}

void DbusMenu::set(const menu::MenuModel& model) {
  // Which known items show something new. An item a host has not seen is
  // read whole with the layout; one it has seen keeps its cached label and
  // enabled state on some hosts until told otherwise.
  std::vector<const MenuEntry*> changed;
  for (const MenuEntry& e : model) {
    if (e.kind != MenuEntry::Kind::Text) continue;
    auto it = announced_.find(e.item);
    if (it != announced_.end() && it->second != std::pair(e.label, e.enabled))
      changed.push_back(&e);
  }
  bool any_change = model != menu_;
  // The layout proper: which rows, of which kind, in which order. A change
  // of labels or enabled states alone is announced by the properties.
  bool rows_changed = !std::equal(
      model.begin(), model.end(), menu_.begin(), menu_.end(),
      [](const MenuEntry& a, const MenuEntry& b) { return a.item == b.item && a.kind == b.kind; });
  menu_ = model;
  for (const MenuEntry& e : menu_) {
    if (e.kind == MenuEntry::Kind::Text) announced_[e.item] = {e.label, e.enabled};
  }
  if (!any_change) return;
  ++revision_;
  if (!bus_) return;
  // Properties first: a host that holds an item in its cache takes them
  // before it reads the layout again for LayoutUpdated; one that does not,
  // finds them in the layout. (The revision moves on with any change, as
  // what GetLayout answers does.)
  if (!changed.empty()) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, path_, kInterface, "ItemsPropertiesUpdated");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (const MenuEntry* e : changed) {
      if (r < 0) break;
      r = sd_bus_message_open_container(m, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "i", e->item);
      if (r >= 0) r = DbusMenuCallbacks::properties(m, e, kAll);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "a(ias)", 0);
    if (r >= 0) sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
  }
  if (rows_changed)
    sd_bus_emit_signal(bus_, path_, kInterface, "LayoutUpdated", "ui", revision_, 0);
}

}  // namespace kestrum::desktop
