/*
 * Builds the tray's menu model from the agent's status and the tray policy, and answers questions
 * about a built menu. build_menu appends entries in display order, passing every text from the
 * agent through the shown_text functions and turning the last check-in into a relative time.
 * offers ties a click to the menu it came from: an action counts only when the entry at its item
 * number is enabled and carries its identifier.
 */
#include "menu/status_menu.h"

#include "menu/rfc3339.h"
#include "menu/shown_text.h"

namespace kestrum::menu {

// Linear scan, first match wins; null when no entry has this number.
const MenuEntry* find_item(const MenuModel& menu, int number) {
  for (const MenuEntry& e : menu) {
    if (e.item == number) return &e;
  }
  return nullptr;
}

// An unknown identifier is never offered. The identifier check guards against an entry of another
// kind holding the action's number.
bool offers(const MenuModel& menu, std::string_view action_id) {
  const ActionInfo* action = find_action(action_id);
  if (!action) return false;
  const MenuEntry* e = find_item(menu, action->item);
  return e && e->kind == MenuEntry::Kind::Text && e->enabled && e->id == action_id;
}

// Elapsed seconds are bucketed with integer division: 90 gives "1 min ago", 7199 gives "1 hours
// ago", 90000 gives "1 days ago". Any value under 60, negative included, gives "just now".
std::string relative_time(std::string_view last_checkin,
                          std::chrono::system_clock::time_point now) {
  auto instant = parse_rfc3339(last_checkin);
  if (!instant) return std::string(last_checkin);
  using namespace std::chrono;
  auto since_epoch = now.time_since_epoch();
  auto whole = floor<seconds>(since_epoch);
  // Flooring before subtracting keeps the nanosecond part in [0, 1e9) even for times before the
  // epoch.
  Instant current{whole.count(), duration_cast<nanoseconds>(since_epoch - whole).count()};
  long long elapsed = whole_seconds_between(*instant, current);
  if (elapsed < 60) return "just now";
  if (elapsed < 3600) return std::to_string(elapsed / 60) + " min ago";
  if (elapsed < 86400) return std::to_string(elapsed / 3600) + " hours ago";
  return std::to_string(elapsed / 86400) + " days ago";
}

MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy) {
  return build_menu(status, policy, true, std::chrono::system_clock::now());
}

MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy,
                     bool link_open, std::chrono::system_clock::time_point now) {
  using Kind = MenuAction::Kind;
  MenuModel menu;
  // Every text from the agent is cut to its room and made displayable: the
  // server and the error to a label's 30 bytes, the other values whole (up
  // to a guard). Without a version (the link is down), the header is the
  // name alone.
  menu.push_back(
      MenuEntry::info(item::kHeader, status.agent_version.empty()
                                         ? std::string("Kestrum Agent")
                                         : "Kestrum Agent v" + whole_value(status.agent_version)));
  menu.push_back(MenuEntry::separator(item::kAfterHeader));
  // Connected wins over an error; without either the line reads Disconnected.
  if (policy.show_status) {
    if (status.connected) {
      menu.push_back(MenuEntry::info(
          item::kStatus,
          "\xE2\x9C\x93 Connected to " + label_value(server_host(status.server_url))));
    } else if (!status.error) {
      menu.push_back(MenuEntry::info(item::kStatus, "\xE2\x97\x8B Disconnected"));
    } else {
      menu.push_back(
          MenuEntry::info(item::kStatus, "\xE2\x9C\x97 Error: " + label_value(*status.error)));
    }
  }
  if (policy.show_info) {
    if (status.last_checkin) {
      menu.push_back(MenuEntry::info(
          item::kLastCheckin,
          "  Last check-in: " + whole_value(relative_time(*status.last_checkin, now))));
    }
    if (!status.hostname.empty()) {
      menu.push_back(MenuEntry::info(item::kDevice, "  Device: " + whole_value(status.hostname)));
    }
  }
  // The separator depends only on the policy flags, so it appears even when show_info adds no
  // line.
  if (policy.show_status || policy.show_info)
    menu.push_back(MenuEntry::separator(item::kAfterInfo));
  if (policy.allow_force_checkin)
    menu.push_back(MenuEntry::action(action_info(Kind::ForceCheckin), link_open));
  if (policy.allow_view_logs) menu.push_back(MenuEntry::action(action_info(Kind::ViewLogs)));
  if (policy.allow_open_dashboard) {
    MenuEntry dashboard = MenuEntry::action(action_info(Kind::OpenDashboard));
    // Without a URL the entry stays visible but disabled, so offers rejects a click on it.
    if (!policy.dashboard_url) {
      dashboard.label += " (not configured)";
      dashboard.enabled = false;
    }
    menu.push_back(std::move(dashboard));
  }
  if (policy.allow_stop_agent) {
    menu.push_back(MenuEntry::separator(item::kBeforeStop));
    menu.push_back(MenuEntry::action(action_info(Kind::StopAgent), link_open));
  }
  // Exit is always last and always enabled, whatever the policy.
  menu.push_back(MenuEntry::separator(item::kBeforeExit));
  menu.push_back(MenuEntry::action(action_info(Kind::ExitTray)));
  return menu;
}

}  // namespace kestrum::menu
