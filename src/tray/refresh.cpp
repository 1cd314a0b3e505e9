#include "tray/refresh.h"

#include "common/log.h"
#include "menu/shown_text.h"
#include "tray/actions.h"

namespace kestrum::tray {

using icon::IconState;

IconState icon_state_for(ipc::LinkState link, bool agent_connected, IconState shown) {
  switch (link) {
    case ipc::LinkState::Disconnected:
      return IconState::Disabled;
    case ipc::LinkState::Connecting:
      return shown == IconState::Disabled ? IconState::Disabled : IconState::Reconnecting;
    case ipc::LinkState::Connected:
      return agent_connected ? IconState::Connected : IconState::Error;
  }
  return IconState::Disabled;
}

std::string tooltip_for(IconState state, const ipc::AgentStatus& status) {
  switch (state) {
    case IconState::Connected:
      return menu::tooltip_shown("Kestrum - Connected to " + menu::server_host(status.server_url));
    case IconState::Reconnecting:
      return "Kestrum - Reconnecting...";
    case IconState::Error:
      return menu::tooltip_shown("Kestrum - Error: " + status.error.value_or("Unknown"));
    case IconState::Disabled:
      return "Kestrum - Disabled";
  }
  return "Kestrum - Disabled";
}

std::string startup_tooltip_slot() {
  return tooltip_for(IconState::Reconnecting, ipc::not_connected_status());
}

void refresh_tray(TrayLoopState& state) {
  if (auto click = state.clicks.take()) {
    menu::MenuAction action = menu::action_for_event(*click);
    // A click counts only for an action the menu shown offers enabled: a
    // host may still send one for a menu it read before the last change.
    if (action.kind != menu::MenuAction::Kind::Unknown && !menu::offers(state.shown_menu, *click)) {
      log::debug(log::kTray, "Menu action not offered now: " + menu::debug_form(action));
    } else {
      log::debug(log::kTray, "Menu action: " + menu::debug_form(action));
      carry_out(state, action);
    }
  }

  // The trace lines' texts are made only when someone reads them.
  const bool tracing = log::enabled(log::Level::Trace, log::kTray);
  ipc::LinkSnapshot snap = state.link.snapshot();
  IconState look = icon_state_for(snap.state, snap.status.connected, state.last_icon_state);
  if (look != state.last_icon_state) {
    state.last_icon_state = look;  // first: a failed update is not retried
    if (tracing) log::trace(log::kTray, "Picture set: " + std::string(icon::icon_state_name(look)));
    if (auto image = state.create_icon(look)) {
      if (auto set = state.desktop.set_image(*image); !set) {
        log::warn(log::kTray, "Failed to update icon: " + set.error().message());
      }
    }
  }
  // The tooltip and the menu follow the agent whenever what they would show
  // differs from what they show: a new error text under the same look, a
  // policy change, a check-in time that has moved on.
  std::string tooltip = tooltip_for(look, snap.status);
  if (tooltip != state.shown_tooltip) {
    // Kept only once set, so that a refused tooltip is tried again.
    if (tracing) log::trace(log::kTray, "Tooltip set: " + log::outside_text(tooltip));
    if (state.desktop.set_tooltip(tooltip)) state.shown_tooltip = std::move(tooltip);
  }
  menu::MenuModel model = menu::build_menu(snap.status, snap.policy,
                                           snap.state == ipc::LinkState::Connected, state.now());
  if (model != state.shown_menu) {
    log::trace(log::kTray, "Menu set");
    state.desktop.set_menu(model);
    state.shown_menu = std::move(model);
  }
}

}  // namespace kestrum::tray
