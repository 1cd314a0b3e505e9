#include "desktop/win/native_menu.h"

#include "common/win_api.h"

namespace kestrum::desktop {

std::wstring menu_label(std::string_view utf8) {
  std::wstring wide = widen(utf8);
  std::wstring out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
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

}  // namespace kestrum::desktop
