#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "ipc/agent_pipe.h"
#include "ipc/connection.h"
#include "ipc/runtime.h"
#include "main/entry.h"
#include "menu/status_menu.h"
#include "tray/launcher.h"
#include "tray/refresh.h"
#include "tray/run_tray.h"
#include "tray/tray_window_win.h"

namespace kestrum::tray {

namespace {

// COM on the main thread for the loop's life: ShellExecuteW (Open Dashboard)
// needs it there, and may load shell extensions that expect a
// single-threaded apartment. OLE1 DDE is not wanted.
class ComApartment {
 public:
  ComApartment()
      : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComApartment() {
    if (ok_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ok_;
};

}  // namespace

Result<void> run_tray() {
  // Released last, after the icon and its window.
  ComApartment com;

  // 1. The runtime the link runs on.
  auto runtime = ipc::Runtime::create();
  if (!runtime) return runtime.error().context("Failed to create the asynchronous runtime");

  // 2. The shared cells and the queue. Each cell write wakes the event loop
  // (once its window exists), so the icon follows the agent untouched.
  auto wake_target = std::make_shared<std::atomic<HWND>>(nullptr);
  auto [link, end] = ipc::AgentLink::create([wake_target] {
    if (HWND window = wake_target->load()) TrayWindow::wake(window);
  });

  // 3. The link task, detached.
  ipc::spawn_agent_link(**runtime, std::move(end), std::string(ipc::PIPE_NAME));

  // 4. The event loop's window.
  auto window = TrayWindow::create();
  if (!window) return window.error().context("Failed to create event loop");

  // 5. The first image.
  auto image = create_status_icon(IconState::Reconnecting);
  if (!image) return image.error();

  // 6-8. Status and policy as they are now, the first menu and the tooltip.
  auto [status, policy] = link.status_and_policy();
  menu::MenuModel model = menu::build_menu(status, policy);
  std::string tooltip = tooltip_shown(policy.tooltip_text.value_or("Kestrum Agent"));

  // 9. The icon. When the shell does not take it yet (a slow logon), the
  // window says so once and tries again until it does.
  if ((*window)->add_icon(*image, tooltip, model)) log::info(log::kTray, "Tray icon created");

  // An installer's Restart Manager may close the tray for an upgrade: it
  // starts it again afterwards. Not after a crash or a hang (a fault would
  // only repeat), nor after a reboot (the Run key starts it at logon).
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
  wake_target->store((*window)->hwnd());

  // A log-off or shutdown ends the process soon after WM_ENDSESSION returns:
  // tear down inside it, in Exit Tray's order, and end the process there.
  (*window)->on_session_end([&] {
    log::info(log::kTray, "Session ending");
    wake_target->store(nullptr);
    (*runtime)->shutdown();
    (*window)->remove_icon();
    std::exit(finish({}, stderr));
  });

  // 10-11. The loop, with refresh_tray for every event.
  auto launcher = make_system_launcher();
  int code = 0;
  {
    TrayLoopState state{**runtime, **window, **window, *launcher, link, model};
    code = (*window)->run([&] { refresh_tray(state, **window); });
    // Tear-down: the runtime first (the link is dropped where it waits and
    // the pipe closes with no farewell), then the cells and the queue.
    wake_target->store(nullptr);
    (*runtime)->shutdown();
  }
  runtime->reset();
  // The icon goes last, with its window.
  window->reset();
  if (code != 0) return Error("The event loop ended with code " + std::to_string(code));
  return {};
}

}  // namespace kestrum::tray
