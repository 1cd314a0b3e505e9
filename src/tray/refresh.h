// The per-event handler of the tray loop: at most one menu click carried
// out, then the icon's image, tooltip and menu brought in line with the
// agent link.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/link_state.h"
#include "ipc/runtime.h"
#include "tray/icon_canvas.h"
#include "tray/tray_services.h"

namespace kestrum::tray {

// The program that opens the agent's log folder (agent_log_folder) for View
// Logs: the file explorer on Windows, the desktop's opener elsewhere.
#if defined(_WIN32)
inline constexpr std::string_view kExplorer = "explorer";
#else
inline constexpr std::string_view kExplorer = "xdg-open";
#endif

// The tooltip the start-up tooltip stands for: the one of the first look.
// Until a refresh wants a different text, the start-up tooltip (the policy's
// tooltip_text, or "Kestrum Agent") stays.
std::string startup_tooltip_slot();

// The handler's state between events. Everything but the link is used on
// the event-loop thread alone.
struct TrayLoopState {
  ipc::Runtime& runtime;
  TrayIcon& icon;
  MenuClicks& clicks;
  Launcher& launcher;
  ipc::AgentLink link;
  // The menu the icon shows: the start-up menu until a refresh replaces it.
  menu::MenuModel shown_menu;
  IconState last_icon_state = IconState::Reconnecting;
  // The tooltip last set for a look.
  std::string shown_tooltip = startup_tooltip_slot();
  // Draws images; create_status_icon unless a test replaces it.
  Result<StatusImage> (*create_icon)(IconState) = &create_status_icon;
  // Set once "request queue full" is logged, until a request gets through.
  std::shared_ptr<std::atomic<bool>> queue_full_logged = std::make_shared<std::atomic<bool>>(false);
  // The current time, for the menu's relative check-in time.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// The look for a link state and the agent's own connected flag.
IconState icon_state_for(ipc::LinkState link, bool agent_connected);

// The third "/"-separated part of the address (the host in "wss://host/x"),
// or the whole text when it has fewer than three parts.
std::string tooltip_host(std::string_view server_url);

// The tooltip that goes with a look.
std::string tooltip_for(IconState state, const ipc::AgentStatus& status);

// The scheme of an address ("https" in "https://x"), or nothing when the text
// does not start with one.
std::optional<std::string> address_scheme(std::string_view address);

// Why Open Dashboard must not hand `address` to the system, or nothing when
// it may: only http and https addresses (any letter case) with a host, and
// none of the bytes that could split or extend the address on its way
// through an opener (space and other bytes up to 0x20, DEL, ", \, <, >, `).
// Other schemes, file paths and UNC paths could start programs or send the
// user's credentials elsewhere.
std::optional<std::string> dashboard_refusal(std::string_view address);
bool is_web_address(std::string_view address);

// The notification area's room for a tooltip: 128 UTF-16 code units with
// the terminating zero, on every desktop.
inline constexpr std::size_t kTooltipUnits = 127;

// A tooltip as shown: made displayable and cut to kTooltipUnits.
std::string tooltip_shown(std::string_view text);

// One run of the handler (see the file comment): the image changes with the
// look, the tooltip whenever its text differs from the one shown, the menu
// whenever the model built now differs from the one shown. Never fails.
// Run it right before the menu opens too, so that the menu (its relative
// check-in time above all) is current at every opening.
void refresh_tray(TrayLoopState& state, LoopControl& loop);

}  // namespace kestrum::tray
