#include "tray/refresh.h"

#include "common/log.h"
#include "menu/status_menu.h"

namespace kestrum::tray {

IconState icon_state_for(ipc::LinkState link, bool agent_connected) {
  switch (link) {
    case ipc::LinkState::Disconnected:
      return IconState::Disabled;
    case ipc::LinkState::Connecting:
      return IconState::Reconnecting;
    case ipc::LinkState::Connected:
      return agent_connected ? IconState::Connected : IconState::Error;
  }
  return IconState::Disabled;
}

std::string tooltip_host(std::string_view url) {
  std::size_t first = url.find('/');
  if (first == std::string_view::npos) return std::string(url);
  std::size_t second = url.find('/', first + 1);
  if (second == std::string_view::npos) return std::string(url);
  std::size_t third = url.find('/', second + 1);
  return std::string(
      url.substr(second + 1, third == std::string_view::npos ? third : third - second - 1));
}

std::string tooltip_for(IconState state, const ipc::AgentStatus& status) {
  switch (state) {
    case IconState::Connected:
      return "Kestrum - Connected to " + tooltip_host(status.server_url);
    case IconState::Reconnecting:
      return "Kestrum - Reconnecting...";
    case IconState::Error:
      return "Kestrum - Error: " + status.error.value_or("Unknown");
    case IconState::Disabled:
      return "Kestrum - Disabled";
  }
  return "Kestrum - Disabled";
}

std::string startup_tooltip_slot() {
  return tooltip_for(IconState::Reconnecting, ipc::not_connected_status());
}

std::optional<std::string> address_scheme(std::string_view address) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(address[0])) return std::nullopt;
  for (std::size_t k = 1; k < colon; ++k) {
    char c = address[k];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  return std::string(address.substr(0, colon));
}

bool is_web_address(std::string_view address) {
  auto scheme = address_scheme(address);
  if (!scheme) return false;
  std::string lower;
  for (char c : *scheme)
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "http" || lower == "https";
}

namespace {

// Queues a request from a detached task on the runtime; the event loop never
// waits for the queue. A failure is reported from the runtime too, so that a
// task still waiting for room when the runtime shuts down is dropped without
// a word, like every other task then: the queue closes as the link task goes,
// and "channel closed" at exit would only be noise after "Exit requested".
// (The runtime outlives the queue's receiver, which lives in the link task.)
void queue_detached(TrayLoopState& state, ipc::IpcRequest request, std::string failure) {
  ipc::Runtime* runtime = &state.runtime;
  runtime->post([runtime, link = state.link, request, failure = std::move(failure)] {
    link.queue_request(request, [runtime, failure](Result<void> r) {
      if (r) return;
      runtime->post([line = failure + r.error().message()] { log::error(log::kTray, line); });
    });
  });
}

void open_dashboard(TrayLoopState& state) {
  // A fresh read: the menu may have been built from an older policy.
  ipc::TrayPolicy policy = state.link.policy();
  if (!policy.dashboard_url) return;
  const std::string& url = *policy.dashboard_url;
  if (!is_web_address(url)) {
    auto scheme = address_scheme(url);
    log::warn(log::kTray, "Refused to open the dashboard address: its scheme is " +
                              (scheme ? "\"" + *scheme + "\"" : std::string("missing")) +
                              ", not http or https");
    return;
  }
  state.launcher.open_address(url);
}

void carry_out(TrayLoopState& state, LoopControl& loop, const menu::MenuAction& action) {
  using Kind = menu::MenuAction::Kind;
  switch (action.kind) {
    case Kind::ForceCheckin:
      queue_detached(state, ipc::IpcRequest::ForceCheckin, "Failed to send force checkin: ");
      break;
    case Kind::StopAgent:
      queue_detached(state, ipc::IpcRequest::StopAgent, "Failed to send stop agent: ");
      break;
    case Kind::ViewLogs:
      state.launcher.start_program(kExplorer, kLogFolder);
      break;
    case Kind::OpenDashboard:
      open_dashboard(state);
      break;
    case Kind::ExitTray:
      log::info(log::kTray, "Exit requested");
      loop.request_exit(0);
      break;
    case Kind::Unknown:
      log::warn(log::kTray, "Unknown menu action: " + action.unknown_id);
      break;
  }
}

}  // namespace

void refresh_tray(TrayLoopState& state, LoopControl& loop) {
  loop.set_wait();

  if (auto click = state.clicks.try_take()) {
    menu::MenuAction action = menu::action_for_event(*click);
    log::debug(log::kTray, "Menu action: " + menu::debug_form(action));
    carry_out(state, loop, action);
  }

  ipc::LinkSnapshot snap = state.link.snapshot();
  IconState look = icon_state_for(snap.state, snap.status.connected);
  if (look != state.last_icon_state) {
    state.last_icon_state = look;  // first: a failed update is not retried
    if (auto image = state.create_icon(look)) {
      if (auto set = state.icon.set_image(*image); !set) {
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
    if (state.icon.set_tooltip(tooltip)) state.shown_tooltip = std::move(tooltip);
  }
  menu::MenuModel model = menu::build_menu(snap.status, snap.policy, state.now());
  if (model != state.shown_menu) {
    state.icon.set_menu(model);
    state.shown_menu = std::move(model);
  }
}

}  // namespace kestrum::tray
