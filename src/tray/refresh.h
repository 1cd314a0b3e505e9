// The per-event handler of the tray loop: at most one menu click carried
// out, then the icon's image, tooltip and menu brought in line with the
// agent link.
#pragma once

#include <string>
#include <string_view>

#include "ipc/link_state.h"
#include "ipc/runtime.h"
#include "tray/icon_canvas.h"
#include "tray/tray_services.h"

namespace kestrum::tray {

// The folder View Logs opens, and the program that opens it.
inline constexpr std::string_view kLogFolder = R"(C:\ProgramData\Kestrum\logs)";
inline constexpr std::string_view kExplorer = "explorer";

// The handler's state between events. Everything but the link is used on
// the event-loop thread alone.
struct TrayLoopState {
  ipc::Runtime& runtime;
  TrayIcon& icon;
  MenuClicks& clicks;
  Launcher& launcher;
  ipc::AgentLink link;
  bool last_connected = false;
  IconState last_icon_state = IconState::Reconnecting;
  // Draws images; create_status_icon unless a test replaces it.
  Result<StatusImage> (*create_icon)(IconState) = &create_status_icon;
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

// Whether Open Dashboard may hand the address to the system: only web
// addresses (http or https, any letter case). Other schemes, file paths and
// UNC paths could start programs or send the user's credentials elsewhere.
bool is_web_address(std::string_view address);

// One run of the handler (see the file comment). Never fails.
void refresh_tray(TrayLoopState& state, LoopControl& loop);

}  // namespace kestrum::tray
