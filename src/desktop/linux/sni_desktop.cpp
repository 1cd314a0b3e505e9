#include "desktop/linux/sni_desktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "common/log.h"
#include "desktop/linux/bus_error.h"
#include "desktop/linux/host_check.h"
#include "desktop/linux/launcher.h"
#include "desktop/linux/session_signals.h"

namespace kestrum::desktop {
namespace {

constexpr char kMenuPath[] = "/MenuBar";
// Bus messages handled in one turn of the loop before the handler runs and
// the other descriptors are looked at: a client that floods the bus can
// slow the tray down, never take the loop from it.
constexpr int kMessagesPerTurn = 64;

// Whether sd-bus's error means the other end closed the connection.
bool closed(int r) {
  return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ESHUTDOWN;
}

}  // namespace

SniDesktop::SniDesktop(tray::ClickQueue& clicks)
    : clicks_(clicks),
      menu_([this](std::string id) { clicks_.push(std::move(id)); },
            // A host is about to open the menu: bring it up to date first.
            [this] {
              log::trace(log::kTray, "Popup menu about to show");
              event();
            }) {}

Result<std::unique_ptr<SniDesktop>> SniDesktop::create(tray::ClickQueue& clicks) {
  std::unique_ptr<SniDesktop> desktop(new SniDesktop(clicks));
  // The wake: the link's cell writes make it readable.
  desktop->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The session's end and Ctrl-C, as readable events of the loop; SIGCHLD
  // too, to reap the programs the actions start.
  block_tray_signals();
  sigset_t signals = tray_signals();
  desktop->signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (desktop->wake_fd_ < 0 || desktop->signal_fd_ < 0) {
    return os_error(std::error_code(errno, std::generic_category()))
        .context("Cannot set up the event loop");
  }
  return desktop;
}

SniDesktop::~SniDesktop() {
  remove_icon();
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
}

Result<void> SniDesktop::add_icon(const icon::StatusImage& image, std::string_view tooltip,
                                  const menu::MenuModel& menu) {
  if (!bus_) {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
      bus_ = nullptr;
      return bus_error(r).context("Cannot connect to the session bus");
    }
  }
  (void)item_.set_look(image.state, image.theme);
  (void)item_.set_tooltip(tooltip);
  menu_.set(menu);
  if (exported_) return {};
  auto exported = menu_.export_on(bus_, kMenuPath);
  if (exported) exported = item_.export_on(bus_, kMenuPath);
  if (!exported) {
    item_.unexport();
    menu_.unexport();
    log::warn(log::kTray, "Cannot export the tray icon: " + exported.error().message());
    return {};
  }
  exported_ = true;
  host_check_.start(bus_, item_);
  return {};
}

void SniDesktop::remove_icon() {
  host_check_.stop();
  if (!exported_) return;
  menu_.unexport();
  item_.unexport();
  exported_ = false;
}

Result<void> SniDesktop::set_image(const icon::StatusImage& image) {
  return item_.set_look(image.state, image.theme);
}

Result<void> SniDesktop::set_tooltip(std::string_view text) {
  return item_.set_tooltip(text);
}

void SniDesktop::set_menu(const menu::MenuModel& menu) {
  menu_.set(menu);
}

void SniDesktop::request_exit(int code) {
  exit_requested_ = true;
  exit_code_ = code;
}

void SniDesktop::wake() {
  std::uint64_t one = 1;
  // A full counter is still a pending wake: nothing is lost by a failure.
  (void)!write(wake_fd_, &one, sizeof one);
}

void SniDesktop::on_session_end(std::function<void(std::string_view)> handler) {
  on_session_end_ = std::move(handler);
}

bool SniDesktop::open_agent_logs() {
  return spawn_detached("xdg-open", kAgentLogFolder);
}

bool SniDesktop::open_address(std::string_view address) {
  // The desktop's opener hands it to the user's default browser.
  return spawn_detached("xdg-open", std::string(address));
}

void SniDesktop::event() {
  // AboutToShow runs it from inside bus processing: folded, never nested.
  handler_.run();
}

void SniDesktop::reap_children() {
  // The programs the actions start are not waited for, only reaped.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void SniDesktop::read_signals() {
  signalfd_siginfo info{};
  while (read(signal_fd_, &info, sizeof info) == sizeof info) {
    auto number = static_cast<int>(info.ssi_signo);
    if (number == SIGCHLD) {
      reap_children();
    } else if (!exit_requested_) {
      const char* abbreviation = sigabbrev_np(number);
      std::string name = abbreviation ? std::string("SIG") + abbreviation : std::to_string(number);
      if (on_session_end_) on_session_end_(name);
      request_exit(0);
    }
  }
}

Result<int> SniDesktop::run(std::function<void()> on_event) {
  handler_.set(std::move(on_event));
  struct Reset {
    tray::FoldedHandler& handler;
    ~Reset() { handler.set(nullptr); }
  } reset{handler_};

  bool woken = true;  // the first refresh shows the start-up state
  while (!exit_requested_) {
    // What the agent changed goes out before anything the bus delivered
    // meanwhile is read: the icon's signal first, the menu's after it.
    if (woken) {
      woken = false;
      event();
      if (exit_requested_) break;
    }
    // What the bus has delivered, up to a turn's worth.
    int r = 0;
    bool more = false;
    for (int k = 0; k < kMessagesPerTurn; ++k) {
      r = sd_bus_process(bus_, nullptr);
      if (r <= 0) break;
      more = k + 1 == kMessagesPerTurn;
    }
    if (r < 0 && closed(r) && on_session_end_) {
      // The bus daemon closed the connection: the session is ending (a
      // log-out ends the session's bus), as for SIGTERM.
      on_session_end_("the session bus closed");
      request_exit(0);
      break;
    }
    if (r < 0) {
      // The bus failed otherwise: without it there is no icon and no menu,
      // and sd-bus does not come back by itself. End with an error instead
      // of living on unseen.
      Error failure = bus_error(r);
      log::error(log::kTray, "The session bus failed: " + failure.message());
      return failure.context("Lost the session bus");
    }
    // Every click taken from those messages, in order, before sleeping:
    // the handler takes one per run.
    while (!clicks_.empty() && !exit_requested_)
      event();
    if (exit_requested_) break;

    std::uint64_t usec = UINT64_MAX;
    sd_bus_get_timeout(bus_, &usec);
    // The one deadline of the tray's own: the check, once, that the desktop
    // shows the icon at all.
    usec = std::min(usec, host_check_.deadline());
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {wake_fd_, POLLIN, 0},
                     {signal_fd_, POLLIN, 0}};
    // No timer of ours: without a pending bus call, poll sleeps until a
    // descriptor has something. sd_bus_get_timeout gives an absolute
    // CLOCK_MONOTONIC deadline (for a method call awaiting its answer), not
    // a span: poll wants what is left of it.
    int timeout = -1;
    if (more) {
      timeout = 0;
    } else if (usec != UINT64_MAX) {
      const std::uint64_t now = monotonic_usec();
      timeout =
          usec <= now
              ? 0
              : static_cast<int>(std::min<std::uint64_t>((usec - now + 999) / 1000, INT32_MAX));
    }
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      return os_error(std::error_code(errno, std::generic_category()))
          .context("The event loop failed");
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
      woken = true;
    }
    if (fds[2].revents & POLLIN) read_signals();
    if (monotonic_usec() >= host_check_.deadline()) host_check_.due();
  }
  return exit_code_;
}

}  // namespace kestrum::desktop
