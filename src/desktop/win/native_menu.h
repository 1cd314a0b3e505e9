// The status menu as a Win32 popup menu.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "menu/status_menu.h"

namespace kestrum::desktop {

// A popup menu and the item identifier behind each command id it can send.
class NativeMenu {
 public:
  // Builds the popup menu for `model`. Command ids are the entries' item
  // numbers (the actions 1 to 5, information lines 100 and up). Entries the
  // system refuses are left out; the rest of the menu is still built.
  explicit NativeMenu(const menu::MenuModel& model);
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  HMENU handle() const { return menu_; }

  // The item identifier for a WM_COMMAND id, if the id is one of this menu's.
  std::optional<std::string> item_for_command(UINT command) const;

 private:
  HMENU menu_ = nullptr;
  std::vector<std::pair<UINT, std::string>> items_;
};

// A shown label as Win32 takes it: UTF-16, with every "&" doubled so that it
// shows as itself instead of marking an accelerator.
std::wstring menu_label(std::string_view utf8);

}  // namespace kestrum::desktop
