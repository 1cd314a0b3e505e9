#include "tray/menu_win.h"

namespace kestrum::tray {

std::wstring menu_label(std::string_view utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  std::wstring out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

UINT NativeMenu::command_for_action(std::string_view id) {
  if (id == menu::kForceCheckin) return 1;
  if (id == menu::kViewLogs) return 2;
  if (id == menu::kOpenDashboard) return 3;
  if (id == menu::kStopAgent) return 4;
  if (id == menu::kExitTray) return 5;
  return 0;
}

NativeMenu::NativeMenu(const menu::MenuModel& model) : menu_(CreatePopupMenu()) {
  if (!menu_) return;
  UINT next_info = kFirstInfoCommand;
  for (const menu::MenuEntry& entry : model) {
    if (entry.kind == menu::MenuEntry::Kind::Separator) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT command = entry.id ? command_for_action(*entry.id) : 0;
    std::string item = entry.id ? *entry.id : std::string();
    if (command == 0) {
      command = next_info++;
      item = "menu-item-" + std::to_string(command);
    }
    std::wstring label = menu_label(entry.label);
    UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
    // A refused entry is left out; the menu goes on.
    if (AppendMenuW(menu_, flags, command, label.c_str()))
      items_.emplace_back(command, std::move(item));
  }
}

NativeMenu::~NativeMenu() {
  if (menu_) DestroyMenu(menu_);
}

std::optional<std::string> NativeMenu::item_for_command(UINT command) const {
  for (const auto& [id, item] : items_) {
    if (id == command) return item;
  }
  return std::nullopt;
}

}  // namespace kestrum::tray
