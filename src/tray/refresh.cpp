#include "tray/refresh.h"

#include "common/log.h"
#include "common/utf8.h"
#include "menu/status_menu.h"
#include "tray/launcher.h"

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

std::string tooltip_shown(std::string_view text) {
  std::string shown = displayable_text(text);
  shown.resize(utf16_prefix_length(shown, kTooltipUnits));
  return shown;
}

std::string tooltip_for(IconState state, const ipc::AgentStatus& status) {
  switch (state) {
    case IconState::Connected:
      return tooltip_shown("Kestrum - Connected to " + tooltip_host(status.server_url));
    case IconState::Reconnecting:
      return "Kestrum - Reconnecting...";
    case IconState::Error:
      return tooltip_shown("Kestrum - Error: " + status.error.value_or("Unknown"));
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

std::optional<std::string> dashboard_refusal(std::string_view address) {
  auto scheme = address_scheme(address);
  std::string lower;
  for (char c : scheme.value_or(""))
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower != "http" && lower != "https") {
    return "its scheme is " + (scheme ? "\"" + *scheme + "\"" : std::string("missing")) +
           ", not http or https";
  }
  for (char ch : address) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`') {
      return std::string(
          "it holds a space, control character, quote, backslash, angle bracket "
          "or backtick");
    }
  }
  // "//" authority, then the host: what is left of it without user
  // information and port must not be empty.
  std::string_view rest = address.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::string("it has no host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return std::string("it has no host");
  return std::nullopt;
}

bool is_web_address(std::string_view address) {
  return !dashboard_refusal(address);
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
  runtime->post([runtime, link = state.link, request, failure = std::move(failure),
                 full_logged = state.queue_full_logged] {
    link.queue_request(request, [runtime, failure, full_logged](Result<void> r) {
      if (r) {
        full_logged->store(false);
        return;
      }
      // A full waiting list is said once until a request gets through
      // again: clicks on an agent that stopped reading are not a flood of
      // lines.
      if (r.error().message() == ipc::REQUEST_QUEUE_FULL && full_logged->exchange(true)) return;
      runtime->post([line = failure + r.error().message()] { log::error(log::kTray, line); });
    });
  });
}

void open_dashboard(TrayLoopState& state) {
  // A fresh read: the menu may have been built from an older policy.
  ipc::TrayPolicy policy = state.link.policy();
  if (!policy.dashboard_url) return;
  const std::string& url = *policy.dashboard_url;
  if (auto refusal = dashboard_refusal(url)) {
    log::warn(log::kTray, "Refused to open the dashboard address \"" + menu::label_value(url) +
                              "\": " + *refusal);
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
      if (auto folder = agent_log_folder()) state.launcher.start_program(kExplorer, *folder);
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
    // A click counts only for an action the menu shown offers enabled: a
    // host may still send one for a menu it read before the last change.
    if (action.kind != menu::MenuAction::Kind::Unknown && !menu::offers(state.shown_menu, *click)) {
      log::debug(log::kTray, "Menu action not offered now: " + menu::debug_form(action));
    } else {
      log::debug(log::kTray, "Menu action: " + menu::debug_form(action));
      carry_out(state, loop, action);
    }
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
