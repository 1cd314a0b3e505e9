#include "tray/sni_tray_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/log.h"
#include "tray/bus_error_linux.h"

namespace kestrum::tray {
namespace {

constexpr char kMenuPath[] = "/MenuBar";
// Bus messages handled in one turn of the loop before the handler runs and
// the other descriptors are looked at: a client that floods the bus can
// slow the tray down, never take the loop from it.
constexpr int kMessagesPerTurn = 64;

}  // namespace

sigset_t tray_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  return signals;
}

void block_tray_signals() {
  sigset_t signals = tray_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SniTray::SniTray()
    : menu_(
          [this](std::string id) {
            if (clicks_.size() < kMaxPendingClicks) {
              clicks_.push_back(std::move(id));
            } else {
              log::debug(log::kTray, "Menu click dropped: too many waiting");
            }
          },
          // A host is about to open the menu: bring it up to date first.
          [this] {
            log::trace(log::kTray, "Popup menu about to show");
            event();
          }) {}

Result<std::unique_ptr<SniTray>> SniTray::create() {
  std::unique_ptr<SniTray> tray(new SniTray());
  int r = sd_bus_open_user(&tray->bus_);
  if (r < 0) {
    tray->bus_ = nullptr;
    return bus_error(r).context("Cannot connect to the session bus");
  }
  // The wake: the link's cell writes make it readable.
  tray->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The session's end and Ctrl-C, as readable events of the loop; SIGCHLD
  // too, to reap the programs the actions start.
  block_tray_signals();
  sigset_t signals = tray_signals();
  tray->signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (tray->wake_fd_ < 0 || tray->signal_fd_ < 0) {
    return os_error(std::error_code(errno, std::generic_category()))
        .context("Cannot set up the event loop");
  }
  return tray;
}

SniTray::~SniTray() {
  remove_icon();
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
}

bool SniTray::add_icon(const StatusImage& image, std::string_view tooltip,
                       const menu::MenuModel& model) {
  (void)item_.set_pixmaps(item_pixmap_sizes(image.state, image.theme));
  (void)item_.set_tooltip(tooltip);
  menu_.set(model);
  if (exported_) return true;
  auto exported = menu_.export_on(bus_, kMenuPath);
  if (exported) exported = item_.export_on(bus_, kMenuPath);
  if (!exported) {
    item_.unexport();
    menu_.unexport();
    log::warn(log::kTray, "Cannot export the tray icon: " + exported.error().message());
    return false;
  }
  exported_ = true;
  return true;
}

void SniTray::remove_icon() {
  if (!exported_) return;
  menu_.unexport();
  item_.unexport();
  exported_ = false;
}

Result<void> SniTray::set_image(const StatusImage& image) {
  return item_.set_pixmaps(item_pixmap_sizes(image.state, image.theme));
}

Result<void> SniTray::set_tooltip(std::string_view text) {
  return item_.set_tooltip(text);
}

void SniTray::set_menu(const menu::MenuModel& model) {
  menu_.set(model);
}

std::optional<std::string> SniTray::try_take() {
  if (clicks_.empty()) return std::nullopt;
  std::string id = std::move(clicks_.front());
  clicks_.pop_front();
  return id;
}

void SniTray::request_exit(int code) {
  exit_requested_ = true;
  exit_code_ = code;
}

void SniTray::wake() {
  std::uint64_t one = 1;
  // A full counter is still a pending wake: nothing is lost by a failure.
  (void)!write(wake_fd_, &one, sizeof one);
}

void SniTray::event() {
  // AboutToShow runs it from inside bus processing: folded, never nested.
  handler_.run();
}

void SniTray::reap_children() {
  // The programs the actions start are not waited for, only reaped.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void SniTray::read_signals() {
  signalfd_siginfo info{};
  while (read(signal_fd_, &info, sizeof info) == sizeof info) {
    auto number = static_cast<int>(info.ssi_signo);
    if (number == SIGCHLD) {
      reap_children();
    } else if (!exit_requested_) {
      const char* abbreviation = sigabbrev_np(number);
      signal_ = abbreviation ? std::string("SIG") + abbreviation : std::to_string(number);
      request_exit(0);
    }
  }
}

Result<int> SniTray::run(std::function<void()> on_event) {
  handler_.set(std::move(on_event));
  struct Reset {
    FoldedHandler& handler;
    ~Reset() { handler.set(nullptr); }
  } reset{handler_};

  event();
  while (!exit_requested_) {
    // What the bus has delivered, up to a turn's worth.
    int r = 0;
    bool more = false;
    for (int k = 0; k < kMessagesPerTurn; ++k) {
      r = sd_bus_process(bus_, nullptr);
      if (r <= 0) break;
      more = k + 1 == kMessagesPerTurn;
    }
    if (r < 0) {
      // The connection is gone (the bus daemon ended, or dropped the tray):
      // without it there is no icon and no menu, and sd-bus does not come
      // back by itself. End with an error instead of living on unseen.
      Error failure = bus_error(r);
      log::error(log::kTray, "The session bus failed: " + failure.message());
      return failure.context("Lost the session bus");
    }
    // Every click taken from those messages, in order, before sleeping:
    // the handler takes one per run.
    do {
      event();
    } while (!clicks_.empty() && !exit_requested_);
    if (exit_requested_) break;

    std::uint64_t usec = UINT64_MAX;
    sd_bus_get_timeout(bus_, &usec);
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {wake_fd_, POLLIN, 0},
                     {signal_fd_, POLLIN, 0}};
    // No timer of ours: without a pending bus call, poll sleeps until a
    // descriptor has something.
    int timeout = -1;
    if (more) {
      timeout = 0;
    } else if (usec != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
      timeout = usec <= now_usec ? 0 : static_cast<int>((usec - now_usec + 999) / 1000);
    }
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      return os_error(std::error_code(errno, std::generic_category()))
          .context("The event loop failed");
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if (fds[2].revents & POLLIN) read_signals();
  }
  return exit_code_;
}

}  // namespace kestrum::tray
