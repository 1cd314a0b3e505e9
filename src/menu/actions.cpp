/*
 * Looks up rows of kActions by kind, through direct indexing that a compile-time check keeps
 * valid, or by identifier, through a linear and exact search.
 */
#include "menu/actions.h"

#include <iterator>

#include "common/log.h"

namespace kestrum::menu {

// kActions is indexed by the kind.
static_assert([] {
  for (std::size_t k = 0; k < std::size(kActions); ++k) {
    // A reordered or missing row fails the build instead of letting action_info return another
    // action's row.
    if (static_cast<std::size_t>(kActions[k].kind) != k) return false;
  }
  return true;
}());

const ActionInfo& action_info(MenuAction::Kind kind) {
  return kActions[static_cast<std::size_t>(kind)];
}

const ActionInfo* find_action(std::string_view id) {
  for (const ActionInfo& action : kActions) {
    if (action.id == id) return &action;
  }
  return nullptr;
}

std::string debug_form(const MenuAction& action) {
  if (action.kind != MenuAction::Kind::Unknown) return std::string(action_info(action.kind).name);
  // Written as a quoted string: quotes and backslashes escaped.
  std::string out = "Unknown(\"";
  for (char c : action.unknown_id) {
    // An identifier a"b is written as Unknown("a\"b").
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

MenuAction action_for_event(std::string_view item_id) {
  log::debug(log::kMenu, "Menu event: " + std::string(item_id));
  if (const ActionInfo* action = find_action(item_id)) return {action->kind, {}};
  // The unmatched identifier is kept so the debug form can name it.
  return {MenuAction::Kind::Unknown, std::string(item_id)};
}

}  // namespace kestrum::menu
