// The user's five actions as one table: the identifier a click carries, the
// name log lines give it, the item number it keeps in every menu, its label,
// and what it asks of the agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/messages.h"

namespace kestrum::menu {

// What a click asks for.
struct MenuAction {
  enum class Kind { ForceCheckin, ViewLogs, OpenDashboard, StopAgent, ExitTray, Unknown };
  Kind kind = Kind::Unknown;
  std::string unknown_id;  // only for Unknown
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

struct ActionInfo {
  MenuAction::Kind kind;
  std::string_view id;    // "force_checkin": what a click carries
  std::string_view name;  // "ForceCheckin": its debug form in log lines
  int item;               // its item number: the Windows command id, the dbusmenu id
  std::string_view label;
  // The request it queues for the agent, and the ERROR line's start when
  // queueing fails; the others are carried out by the tray itself.
  std::optional<ipc::IpcRequest> request;
  std::string_view failure;
};

// In the order of MenuAction::Kind. Item numbers 1 to 5: information lines
// and separators take 100 and up (see status_menu.h), so a number never
// names two kinds of entry.
inline constexpr ActionInfo kActions[] = {
    {MenuAction::Kind::ForceCheckin, "force_checkin", "ForceCheckin", 1, "Force Check-in",
     ipc::IpcRequest::ForceCheckin, "Failed to send force checkin: "},
    {MenuAction::Kind::ViewLogs, "view_logs", "ViewLogs", 2, "View Logs", std::nullopt, ""},
    {MenuAction::Kind::OpenDashboard, "open_dashboard", "OpenDashboard", 3, "Open Dashboard",
     std::nullopt, ""},
    {MenuAction::Kind::StopAgent, "stop_agent", "StopAgent", 4, "Stop Agent",
     ipc::IpcRequest::StopAgent, "Failed to send stop agent: "},
    {MenuAction::Kind::ExitTray, "exit_tray", "ExitTray", 5, "Exit Tray", std::nullopt, ""},
};

// The row of `kind` (not Unknown).
const ActionInfo& action_info(MenuAction::Kind kind);

// The row whose identifier is `id` exactly, or null.
const ActionInfo* find_action(std::string_view id);

// The action's debug form: its name, or Unknown("id").
std::string debug_form(const MenuAction& action);

// The action for a clicked item's identifier (compared exactly); logs
// "Menu event: " + id at DEBUG.
MenuAction action_for_event(std::string_view item_id);

}  // namespace kestrum::menu
