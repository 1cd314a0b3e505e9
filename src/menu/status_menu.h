// The tray icon's popup menu as a platform-neutral model, built afresh from
// the agent's status and the tray policy, and the actions its items ask for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/messages.h"

namespace kestrum::menu {

// Identifiers of the action items.
inline constexpr std::string_view kForceCheckin = "force_checkin";
inline constexpr std::string_view kViewLogs = "view_logs";
inline constexpr std::string_view kOpenDashboard = "open_dashboard";
inline constexpr std::string_view kStopAgent = "stop_agent";
inline constexpr std::string_view kExitTray = "exit_tray";

// Item numbers. Every entry carries one that is its own from one menu to the
// next, whatever else the menu holds: the five actions take 1 to 5 (their
// Windows command ids), information lines 100 and up, separators 200 and up.
// So a number never names two kinds of entry, and a click on a number the
// host read from an older menu can only ever mean the same entry.
namespace item {
inline constexpr int kForceCheckin = 1;
inline constexpr int kViewLogs = 2;
inline constexpr int kOpenDashboard = 3;
inline constexpr int kStopAgent = 4;
inline constexpr int kExitTray = 5;
inline constexpr int kHeader = 100;
inline constexpr int kStatus = 101;
inline constexpr int kLastCheckin = 102;
inline constexpr int kDevice = 103;
inline constexpr int kAfterHeader = 200;
inline constexpr int kAfterInfo = 201;
inline constexpr int kBeforeStop = 202;
inline constexpr int kBeforeExit = 203;
}  // namespace item

// The item number of an action identifier, or 0 for any other text.
int action_item(std::string_view id);

// One entry: a text item, or a separator. Information lines have no
// identifier and are always disabled.
struct MenuEntry {
  enum class Kind { Text, Separator };
  Kind kind = Kind::Text;
  std::string label;
  bool enabled = false;
  std::optional<std::string> id;
  int item = 0;  // see namespace item

  static MenuEntry info(int item, std::string label) {
    return {Kind::Text, std::move(label), false, {}, item};
  }
  static MenuEntry action(std::string_view id, std::string label, bool enabled = true) {
    return {Kind::Text, std::move(label), enabled, std::string(id), action_item(id)};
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
// check-in relative to `now`.
MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy,
                     std::chrono::system_clock::time_point now);
MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy);

// The host part of a server address: a leading "wss://", "ws://", "https://"
// or "http://" removed (case-sensitively), then everything before the first
// "/".
std::string status_host(std::string_view server_url);

// Texts over 30 bytes become their first 27 bytes (never cutting a UTF-8
// character) and "...".
std::string truncate_label(std::string_view text);

// A text from the agent as a label shows it: made displayable (see
// displayable_text) and then cut by truncate_label.
std::string label_value(std::string_view text);

// "just now", "N min ago", "N hours ago" or "N days ago" for an RFC 3339
// date-time, relative to `now`; text that does not parse is returned as is.
std::string relative_time(std::string_view last_checkin, std::chrono::system_clock::time_point now);
std::string relative_time(std::string_view last_checkin);

// An instant as whole seconds since the Unix epoch (rounded down) and the
// nanoseconds past them. Seconds and fraction apart, every date from year 0000
// to 9999 fits with room to spare; one count of nanoseconds would not.
struct Instant {
  long long seconds = 0;
  long long nanos = 0;  // 0 to 999,999,999
  friend bool operator==(const Instant&, const Instant&) = default;
};

// The instant an RFC 3339 date-time with offset names, or nothing when the
// text is not one.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Whole seconds from `from` to `to`, the fraction dropped toward zero.
long long whole_seconds_between(Instant from, Instant to);

// What a click asks for.
struct MenuAction {
  enum class Kind { ForceCheckin, ViewLogs, OpenDashboard, StopAgent, ExitTray, Unknown };
  Kind kind = Kind::Unknown;
  std::string unknown_id;  // only for Unknown
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// The action's debug form: its name, or Unknown("id").
std::string debug_form(const MenuAction& action);

// The action for a clicked item's identifier; logs "Menu event: " + id at
// DEBUG.
MenuAction action_for_event(std::string_view item_id);

}  // namespace kestrum::menu
