// The event loop's handler: at most one click carried out, then the icon's
// picture, tooltip and menu brought in line with the agent link.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "icon/status_image.h"
#include "ipc/link_state.h"
#include "ipc/runtime.h"
#include "menu/status_menu.h"
#include "tray/click_queue.h"
#include "tray/desktop.h"

namespace kestrum::tray {

// The tooltip the start-up tooltip stands for: the one of the first look.
// Until a refresh wants a different text, the start-up tooltip (the policy's
// tooltip_text, or "Kestrum Agent") stays.
std::string startup_tooltip_slot();

// The handler's state between events. Everything but the link is used on
// the event-loop thread alone.
struct TrayLoopState {
  ipc::Runtime& runtime;
  Desktop& desktop;
  ClickQueue& clicks;
  ipc::AgentLink link;
  // The menu the icon shows: the start-up menu until a refresh replaces it.
  menu::MenuModel shown_menu;
  icon::IconState last_icon_state = icon::IconState::Reconnecting;
  // The tooltip last set for a look.
  std::string shown_tooltip = startup_tooltip_slot();
  // Draws pictures; create_status_icon unless a test replaces it.
  Result<icon::StatusImage> (*create_icon)(icon::IconState) = &icon::create_status_icon;
  // Set once "request queue full" is logged, until a request gets through.
  std::shared_ptr<std::atomic<bool>> queue_full_logged = std::make_shared<std::atomic<bool>>(false);
  // The current time, for the menu's relative check-in time.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// The look for a link state and the agent's own connected flag, given the
// look shown: an attempt to reconnect keeps the grey look of a link that is
// down (the amber look is the start-up's alone, until the first outcome),
// so the icon does not flip while the agent is away.
icon::IconState icon_state_for(ipc::LinkState link, bool agent_connected, icon::IconState shown);

// The tooltip that goes with a look, as shown.
std::string tooltip_for(icon::IconState state, const ipc::AgentStatus& status);

// One run of the handler: the oldest click, if the menu shown offers it,
// carried out (actions.h); then the picture changes with the look, the
// tooltip whenever its text differs from the one shown, the menu whenever
// the model built now differs from the one shown. Never fails. Desktops run
// it right before the menu opens too, so that the menu (its relative
// check-in time above all) is current at every opening.
void refresh_tray(TrayLoopState& state);

}  // namespace kestrum::tray
