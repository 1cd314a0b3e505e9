// The Linux side of the tray: the StatusNotifierItem and its dbusmenu on the
// user's session bus, and the loop that sleeps in one poll over the bus, a
// wake eventfd and a signalfd.
#pragma once

#include <signal.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "menu/status_menu.h"
#include "tray/dbusmenu_linux.h"
#include "tray/folded_handler.h"
#include "tray/sni_item_linux.h"
#include "tray/tray_services.h"

struct sd_bus;

namespace kestrum::tray {

// The signals the loop reads from its signalfd: the session's end (SIGTERM,
// SIGHUP), Ctrl-C (SIGINT), and SIGCHLD to reap the programs the actions
// start. Started programs get them back unblocked, with default actions.
sigset_t tray_signals();
// Blocks them in the calling thread and in every thread it starts from now
// on: call first thing at process entry, before any thread exists, so none
// reaches a worker thread's default action.
void block_tray_signals();

class SniTray final : public TrayIcon, public MenuClicks, public LoopControl {
 public:
  // The most clicks waiting to be carried out; more are dropped.
  static constexpr std::size_t kMaxPendingClicks = 32;

  // Connects to the user's session bus; fails with the bus's error when
  // there is none.
  static Result<std::unique_ptr<SniTray>> create();
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Exports the item and its menu and registers with the panel's watcher
  // (see SniItem::export_on). False, after a WARN, when they could not be
  // exported.
  bool add_icon(const StatusImage& image, std::string_view tooltip, const menu::MenuModel& model);
  // Takes the item off the bus (also done on destruction).
  void remove_icon();
  // The item's bus name ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const { return item_.bus_name(); }

  // TrayIcon
  Result<void> set_image(const StatusImage& image) override;
  Result<void> set_tooltip(std::string_view text) override;
  void set_menu(const menu::MenuModel& model) override;
  // MenuClicks
  std::optional<std::string> try_take() override;
  // LoopControl
  void set_wait() override {}
  void request_exit(int code) override;

  // Runs the loop: `on_event` once as it starts, and after every wake (bus
  // messages, a wake(), a signal) until no click is left waiting; until
  // request_exit() or SIGTERM, SIGINT or SIGHUP. Returns the exit code (0
  // for a signal, whose name `signal_name` then holds), or the bus's error
  // when the session bus failed for good. No timer: idle, it sleeps in poll.
  Result<int> run(std::function<void()> on_event);
  // Wakes the loop from any thread; repeated wakes before the loop looks
  // are folded into one.
  void wake();
  // The signal that ended the loop ("SIGTERM"), if one did.
  const std::string& signal_name() const { return signal_; }

 private:
  SniTray();
  void event();
  void reap_children();
  void read_signals();

  sd_bus* bus_ = nullptr;
  int wake_fd_ = -1;
  int signal_fd_ = -1;
  bool exported_ = false;

  SniItem item_;
  DbusMenu menu_;
  std::deque<std::string> clicks_;
  FoldedHandler handler_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::string signal_;
};

}  // namespace kestrum::tray
