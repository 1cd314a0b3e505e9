#include "tray/actions.h"

#include "common/log.h"
#include "menu/shown_text.h"
#include "tray/dashboard_address.h"

namespace kestrum::tray {
namespace {

// Queues a request from a detached task on the runtime; the event loop never
// waits for the queue. A failure is reported from the runtime too, so that a
// task still waiting for room when the runtime shuts down is dropped without
// a word, like every other task then: the queue closes as the link task goes,
// and "channel closed" at exit would only be noise after "Exit requested".
// (The runtime outlives the queue's receiver, which lives in the link task.)
void queue_detached(TrayLoopState& state, ipc::IpcRequest request, std::string_view failure) {
  ipc::Runtime* runtime = &state.runtime;
  runtime->post([runtime, link = state.link, request, failure = std::string(failure),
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
  state.desktop.open_address(url);
}

}  // namespace

void carry_out(TrayLoopState& state, const menu::MenuAction& action) {
  using Kind = menu::MenuAction::Kind;
  if (action.kind == Kind::Unknown) {
    log::warn(log::kTray, "Unknown menu action: " + action.unknown_id);
    return;
  }
  const menu::ActionInfo& info = menu::action_info(action.kind);
  if (info.request) {
    // Answered now, not when some later agent comes: the menu shows these
    // disabled while the pipe is closed, and a click that raced that is
    // dropped here (the link drops what it cannot send, too).
    if (state.link.link_state() != ipc::LinkState::Connected) {
      log::warn(log::kTray, "Not connected to the agent: " + std::string(info.name) + " not sent");
      return;
    }
    queue_detached(state, *info.request, info.failure);
    return;
  }
  switch (action.kind) {
    case Kind::ViewLogs:
      state.desktop.open_agent_logs();
      break;
    case Kind::OpenDashboard:
      open_dashboard(state);
      break;
    case Kind::ExitTray:
      log::info(log::kTray, "Exit requested");
      state.desktop.request_exit(0);
      break;
    default:  // the requests, above
      break;
  }
}

}  // namespace kestrum::tray
