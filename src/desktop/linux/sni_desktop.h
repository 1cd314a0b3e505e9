// The Linux desktop: a StatusNotifierItem and its dbusmenu on the user's
// session bus, and the loop that sleeps in one poll over the bus, a wake
// eventfd and a signalfd.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "desktop/linux/dbusmenu.h"
#include "desktop/linux/host_check.h"
#include "desktop/linux/sni_item.h"
#include "tray/click_queue.h"
#include "tray/desktop.h"
#include "tray/folded_handler.h"

struct sd_bus;

namespace kestrum::desktop {

class SniDesktop final : public tray::Desktop {
 public:
  // The loop's wake and signal descriptors; clicks go to `clicks`. The
  // session bus is joined when the icon is added.
  static Result<std::unique_ptr<SniDesktop>> create(tray::ClickQueue& clicks);
  ~SniDesktop() override;
  SniDesktop(const SniDesktop&) = delete;
  SniDesktop& operator=(const SniDesktop&) = delete;

  // tray::Desktop. add_icon joins the session bus (failing without one),
  // exports the item and its menu and registers with the panel's watcher,
  // now or whenever one appears.
  Result<void> add_icon(const icon::StatusImage& image, std::string_view tooltip,
                        const menu::MenuModel& menu) override;
  Result<void> set_image(const icon::StatusImage& image) override;
  Result<void> set_tooltip(std::string_view text) override;
  void set_menu(const menu::MenuModel& menu) override;
  void remove_icon() override;
  // No timer: idle, it sleeps in poll. After every wake `on_event` runs
  // until no click is left waiting. Fails when the session bus failed for
  // good.
  Result<int> run(std::function<void()> on_event) override;
  void request_exit(int code) override;
  void wake() override;
  // SIGTERM, SIGHUP, SIGINT and the session bus closing are the session's
  // end.
  void on_session_end(std::function<void(std::string_view)> handler) override;
  bool open_agent_logs() override;
  bool open_address(std::string_view address) override;

  // The item's bus name ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const { return item_.bus_name(); }

 private:
  explicit SniDesktop(tray::ClickQueue& clicks);
  void event();
  void reap_children();
  void read_signals();

  tray::ClickQueue& clicks_;
  sd_bus* bus_ = nullptr;
  int wake_fd_ = -1;
  int signal_fd_ = -1;
  bool exported_ = false;

  SniItem item_;
  DbusMenu menu_;
  HostCheck host_check_;
  tray::FoldedHandler handler_;
  std::function<void(std::string_view)> on_session_end_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace kestrum::desktop
