// The tray icon's popup menu as a model no desktop owns: built afresh from
// the agent's status and the tray policy, with every entry keeping its item
// number from one menu to the next.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/messages.h"
#include "menu/actions.h"

namespace kestrum::menu {

// Item numbers of the entries that are not actions (the actions take 1 to 5:
// kActions). Every entry carries one that is its own from one menu to the
// next, whatever else the menu holds, and a number never names two kinds of
// entry: so a click on a number a host read from an older menu can only ever
// mean the same entry.
namespace item {
inline constexpr int kHeader = 100;
inline constexpr int kStatus = 101;
inline constexpr int kLastCheckin = 102;
inline constexpr int kDevice = 103;
inline constexpr int kAfterHeader = 200;
inline constexpr int kAfterInfo = 201;
inline constexpr int kBeforeStop = 202;
inline constexpr int kBeforeExit = 203;
}  // namespace item

// One entry: a text item, or a separator. Information lines have no
// identifier and are always disabled. Labels are shown texts (shown_text.h).
struct MenuEntry {
  enum class Kind { Text, Separator };
  Kind kind = Kind::Text;
  std::string label;
  bool enabled = false;
  std::optional<std::string> id;
  int item = 0;

  static MenuEntry info(int item, std::string label) {
    return {Kind::Text, std::move(label), false, {}, item};
  }
  static MenuEntry action(const ActionInfo& action, bool enabled = true) {
    return {Kind::Text, std::string(action.label), enabled, std::string(action.id), action.item};
  }
  static MenuEntry separator(int item) { return {Kind::Separator, {}, false, {}, item}; }
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

using MenuModel = std::vector<MenuEntry>;

// The entry with this item number, or null.
const MenuEntry* find_item(const MenuModel& menu, int item);

// Whether the menu offers the action with this identifier, enabled: only
// then may a click on it be carried out.
bool offers(const MenuModel& menu, std::string_view action_id);

// The whole menu for this status and policy, in display order, with the last
// check-in relative to `now`. While the pipe to the agent is not open
// (`link_open` false), the actions that need the agent are shown disabled:
// a click then would reach no agent, or a later one.
MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy,
                     bool link_open, std::chrono::system_clock::time_point now);
// The same with the pipe open, now.
MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy);

// "just now", "N min ago", "N hours ago" or "N days ago" for an RFC 3339
// date-time, relative to `now`; text that does not parse is returned as is.
std::string relative_time(std::string_view last_checkin, std::chrono::system_clock::time_point now);

}  // namespace kestrum::menu
