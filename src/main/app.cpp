#include "main/app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/stdio_mode.h"
#include "icon/status_image.h"
#include "ipc/agent_pipe.h"
#include "ipc/connection.h"
#include "ipc/runtime.h"
#include "main/entry.h"
#include "main/log_places.h"
#include "menu/shown_text.h"
#include "menu/status_menu.h"
#include "tray/refresh.h"

namespace kestrum {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<void> run_tray() {
  // The runtime the link runs on: one worker thread, since the link is one
  // task (a session host with a hundred users runs two threads per tray).
  auto runtime = ipc::Runtime::create(1);
  if (!runtime) return runtime.error().context("Failed to create the asynchronous runtime");

  // The shared cells and the queue. Each cell write wakes the event loop
  // (once it exists), so the icon follows the agent untouched.
  auto wake_target = std::make_shared<std::atomic<tray::Desktop*>>(nullptr);
  auto [link, end] = ipc::AgentLink::create([wake_target] {
    if (tray::Desktop* desktop = wake_target->load()) desktop->wake();
  });

  // The link task, detached: it may connect while the rest starts.
  ipc::spawn_agent_link(**runtime, std::move(end), std::string(ipc::PIPE_NAME));

  // The event loop, and the clicks it takes.
  tray::ClickQueue clicks;
  auto desktop = make_desktop(clicks);
  if (!desktop) return desktop.error().context("Failed to create event loop");

  // The first picture: the amber look until the link says more.
  auto image = icon::create_status_icon(icon::IconState::Reconnecting);
  if (!image) return image.error();

  // Status and policy as they are now, the first menu and the tooltip.
  ipc::LinkSnapshot snap = link.snapshot();
  menu::MenuModel model =
      menu::build_menu(snap.status, snap.policy, snap.state == ipc::LinkState::Connected,
                       std::chrono::system_clock::now());
  std::string tooltip = menu::tooltip_shown(snap.policy.tooltip_text.value_or("Kestrum Agent"));

  // The icon, shown now or as soon as the desktop has a notification area.
  if (auto added = (*desktop)->add_icon(*image, tooltip, model); !added) {
    return added.error().context("Failed to create tray icon");
  }
  wake_target->store(desktop->get());

  // Tear-down, in this order: the runtime (the link is dropped where it
  // waits and the pipe closes with no farewell), then the icon.
  auto tear_down = [&] {
    wake_target->store(nullptr);
    (*runtime)->shutdown();
    (*desktop)->remove_icon();
  };
  // The session's end may not wait for the loop to return: the process is
  // ended once the desktop's notice of it is handled.
  (*desktop)->on_session_end([&](std::string_view reason) {
    std::string line = "Session ending";
    if (!reason.empty()) line += " (" + std::string(reason) + ")";
    log::info(log::kTray, line);
    tear_down();
    std::exit(finish({}, stderr));
  });

  // The loop, with refresh_tray for every event.
  Result<int> code = 0;
  {
    tray::TrayLoopState state{**runtime, **desktop, clicks, link, model};
    code = (*desktop)->run([&state] { tray::refresh_tray(state); });
    wake_target->store(nullptr);
    (*runtime)->shutdown();
  }
  runtime->reset();
  // The icon goes last.
  (*desktop)->remove_icon();
  desktop->reset();
  if (!code) return code.error();
  if (*code != 0) return Error("The event loop ended with code " + std::to_string(*code));
  return {};
}

int run_program() {
  install_panic_handler();
  use_binary_stdio();
  LogPlaces places = platform_log_places();
  if (!log::install(make_process_sink(environment(kLogFilterVariable), environment("NO_COLOR"),
                                      std::move(places.writers)))) {
    if (stream_is_open(stderr)) {
      std::fputs("thread 'main' panicked: failed to set global default subscriber\n", stderr);
    }
    return 101;
  }
  log::info(log::kEntry, "Kestrum Tray starting...");
  if (!places.problem.empty())
    log::warn(log::kEntry, "Cannot write the log file: " + places.problem);
  return finish(run_tray(), stderr);
}

}  // namespace kestrum
