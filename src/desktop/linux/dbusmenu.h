// The tray's popup menu exported as com.canonical.dbusmenu on the session
// bus. Item ids are the menu entries' own item numbers, which an entry keeps
// from one menu to the next and which never change kind; a change is
// announced the way hosts that cache the menu need it: the changed
// properties of items with ItemsPropertiesUpdated, a change of the rows with
// LayoutUpdated and a new revision.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "menu/status_menu.h"

struct sd_bus;
struct sd_bus_slot;

namespace kestrum::desktop {

// A shown label as dbusmenu takes it: a literal "_" doubled (a single one
// marks a mnemonic).
std::string dbusmenu_label(std::string_view label);

class DbusMenu {
 public:
  // The most clicks one bus message (an EventGroup) may carry out.
  static constexpr std::size_t kMaxClicksPerMessage = 8;
  // The most callers of AboutToShow remembered (panels are one or two).
  static constexpr std::size_t kMaxCallers = 32;

  // `on_click` gets the identifier of every click on an action this menu
  // offers enabled; `before_show` runs when a host is about to open it.
  DbusMenu(std::function<void(std::string)> on_click, std::function<void()> before_show);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Serves the menu at `path` on `bus`, until unexport() or destruction.
  Result<void> export_on(sd_bus* bus, const char* path);
  void unexport();

  // Replaces the menu and announces what changed to hosts: changed labels
  // and enabled states by ItemsPropertiesUpdated, changed rows by
  // LayoutUpdated; nothing when nothing changed.
  void set(const menu::MenuModel& model);
  const menu::MenuModel& model() const { return menu_; }
  // The layout's revision: a new one for every change of the rows.
  std::uint32_t revision() const { return revision_; }

 private:
  friend struct DbusMenuCallbacks;

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  const char* path_ = nullptr;
  menu::MenuModel menu_;
  std::uint32_t revision_ = 1;
  // The layout revision each caller of AboutToShow was last told of.
  std::map<std::string, std::uint32_t> shown_revision_;
  // What hosts were last told of each item number (label, enabled), even
  // while the item is not in the menu: a host may keep it in its cache.
  std::map<int, std::pair<std::string, bool>> announced_;
  std::function<void(std::string)> on_click_;
  std::function<void()> before_show_;
};

}  // namespace kestrum::desktop
