// The Linux side of the tray: a StatusNotifierItem with its menu exported
// through com.canonical.dbusmenu on the user's session bus (sd-bus), and the
// loop that sleeps in one poll over the bus, a wake eventfd and a signalfd.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "menu/status_menu.h"
#include "tray/folded_handler.h"
#include "tray/icon_resample.h"
#include "tray/tray_services.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace kestrum::tray {

// The item's pixmaps: the canvas at 32 px and resampled to 16, 22 and 24 px,
// ARGB32 in network byte order (A, R, G, B), rows top first.
std::vector<IconPixels> item_pixmap_sizes(const IconCanvas& canvas);
std::vector<std::uint8_t> argb32_network_order(const IconPixels& image);

// The signals the loop reads from its signalfd: the session's end (SIGTERM,
// SIGHUP), Ctrl-C (SIGINT), and SIGCHLD to reap the programs the actions
// start. Started programs get them back unblocked, with default actions.
sigset_t tray_signals();
// Blocks them in the calling thread and in every thread it starts from now
// on: call first thing at process entry, before any thread exists, so none
// reaches a worker thread's default action.
void block_tray_signals();

// A label as dbusmenu shows it: a literal "_" doubled (a single one marks a
// mnemonic).
std::string dbusmenu_label(std::string_view label);

class SniTray final : public TrayIcon, public MenuClicks, public LoopControl {
 public:
  // Connects to the user's session bus; fails with the bus's error when
  // there is none.
  static Result<std::unique_ptr<SniTray>> create();
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Exports the item and its menu under a name of its own and registers with
  // the StatusNotifierWatcher: now, or (after one WARN) whenever a watcher
  // appears, as often as the panel comes back. True when registered now.
  bool add_icon(const StatusImage& image, std::string_view tooltip, const menu::MenuModel& model);
  // Takes the item off the bus (also done on destruction).
  void remove_icon();
  // The item's bus name ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const { return name_; }

  // TrayIcon
  Result<void> set_image(const StatusImage& image) override;
  Result<void> set_tooltip(std::string_view text) override;
  void set_menu(const menu::MenuModel& model) override;
  // MenuClicks
  std::optional<std::string> try_take() override;
  // LoopControl
  void set_wait() override {}
  void request_exit(int code) override;

  // Runs the loop: `on_event` once as it starts and once after every wake
  // (a bus message, a wake(), a signal), until request_exit() or SIGTERM,
  // SIGINT or SIGHUP; returns the exit code (0 for a signal, whose name
  // `signal_name` then holds). No timer: idle, it sleeps in poll.
  int run(std::function<void()> on_event);
  // Wakes the loop from any thread; repeated wakes before the loop looks
  // are folded into one.
  void wake();
  // The signal that ended the loop ("SIGTERM"), if one did.
  const std::string& signal_name() const { return signal_; }

 private:
  SniTray() = default;
  Result<void> export_objects();
  void register_with_watcher(bool log_failure);
  void event();
  void reap_children();

  static int on_name_owner_changed(sd_bus_message* m, void* self, void* error);
  friend struct SniCallbacks;

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  std::string name_;
  int wake_fd_ = -1;
  int signal_fd_ = -1;
  bool exported_ = false;
  bool registered_ = false;
  bool warned_no_watcher_ = false;

  // What the item shows.
  std::vector<IconPixels> pixmaps_;
  std::string tooltip_;
  menu::MenuModel menu_;
  std::uint32_t revision_ = 1;

  std::vector<std::string> clicks_;
  FoldedHandler handler_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::string signal_;
};

}  // namespace kestrum::tray
