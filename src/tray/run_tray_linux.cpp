#include <atomic>
#include <memory>

#include "common/log.h"
#include "ipc/agent_pipe.h"
#include "ipc/connection.h"
#include "ipc/runtime.h"
#include "menu/status_menu.h"
#include "tray/launcher.h"
#include "tray/refresh.h"
#include "tray/run_tray.h"
#include "tray/sni_tray_linux.h"

namespace kestrum::tray {

Result<void> run_tray() {
  // 1. The runtime the link runs on.
  auto runtime = ipc::Runtime::create();
  if (!runtime) return runtime.error().context("Failed to create the asynchronous runtime");

  // 2. The shared cells and the queue. Each cell write wakes the event loop
  // (once it exists), so the icon follows the agent untouched.
  auto wake_target = std::make_shared<std::atomic<SniTray*>>(nullptr);
  auto [link, end] = ipc::AgentLink::create([wake_target] {
    if (SniTray* tray = wake_target->load()) tray->wake();
  });

  // 3. The link task, detached.
  ipc::spawn_agent_link(**runtime, std::move(end), std::string(ipc::PIPE_NAME));

  // 4. The event loop: the session bus, the wake and the signals. Without a
  // session bus there can be no icon.
  auto tray = SniTray::create();
  if (!tray) return tray.error().context("Failed to create tray icon");

  // 5. The first image. An item cannot know its panel's colour: its
  // pictures are the ones that stand out on light and dark bars alike.
  set_status_icon_theme(IconTheme::AnyBar);
  auto image = create_status_icon(IconState::Reconnecting);
  if (!image) return image.error();

  // 6-8. Status and policy as they are now, the first menu and the tooltip.
  auto [status, policy] = link.status_and_policy();
  menu::MenuModel model = menu::build_menu(status, policy);
  std::string tooltip = tooltip_shown(policy.tooltip_text.value_or("Kestrum Agent"));

  // 9. The icon: the item on the bus, registered with the panel now or
  // when one appears.
  (*tray)->add_icon(*image, tooltip, model);
  wake_target->store(tray->get());

  // 10-11. The loop, with refresh_tray for every event.
  auto launcher = make_system_launcher();
  Result<int> code = 0;
  {
    TrayLoopState state{**runtime, **tray, **tray, *launcher, link, model};
    code = (*tray)->run([&] { refresh_tray(state, **tray); });
    if (!(*tray)->signal_name().empty()) {
      log::info(log::kTray, "Session ending (" + (*tray)->signal_name() + ")");
    }
    // Tear-down: the runtime first (the link is dropped where it waits and
    // the socket closes with no farewell), then the cells and the queue.
    wake_target->store(nullptr);
    (*runtime)->shutdown();
  }
  runtime->reset();
  // The item leaves the bus last.
  tray->reset();
  if (!code) return code.error();
  if (*code != 0) return Error("The event loop ended with code " + std::to_string(*code));
  return {};
}

}  // namespace kestrum::tray
