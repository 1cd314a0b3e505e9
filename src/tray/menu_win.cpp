#include "tray/menu_win.h"

#include "common/utf8.h"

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
  return static_cast<UINT>(menu::action_item(id));
}

NativeMenu::NativeMenu(const menu::MenuModel& model) : menu_(CreatePopupMenu()) {
  if (!menu_) return;
  for (const menu::MenuEntry& entry : model) {
    if (entry.kind == menu::MenuEntry::Kind::Separator) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // The entry's own item number is its command id: the same entry keeps
    // it from one menu to the next.
    auto command = static_cast<UINT>(entry.item);
    std::string item = entry.id ? *entry.id : "menu-item-" + std::to_string(command);
    std::wstring label = menu_label(displayable_text(entry.label));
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
