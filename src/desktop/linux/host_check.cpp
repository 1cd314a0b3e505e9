/*
 * Checks, once, that the desktop shows the tray icon. start() records the bus and item and sets a
 * deadline kGrace ahead, and the owning loop calls due() once that time passes. due() warns at
 * once if no watcher registered the item; otherwise it asks the watcher asynchronously whether a
 * host is registered, keeping the pending call in asking_, and on_host_answer finishes the check.
 * stop() drops any call still pending and clears the deadline.
 */
#include "desktop/linux/host_check.h"

#include <time.h>

#include "common/log.h"
#include "desktop/linux/sni_item.h"

namespace kestrum::desktop {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

constexpr char kSummary[] = "Kestrum Tray cannot show its icon";
constexpr char kBody[] =
    "This desktop has no notification area. On GNOME, install and enable the AppIndicator and "
    "KStatusNotifierItem extension.";

}  // namespace

std::uint64_t monotonic_usec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds become one microsecond count: 2 s and 500,000 ns give 2,000,500.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void HostCheck::start(sd_bus* bus, const SniItem& item) {
  bus_ = bus;
  item_ = &item;
  // Absolute, in monotonic_usec's clock: started at 5,000,000 µs, the check is due at 15,000,000.
  deadline_ = monotonic_usec() + std::chrono::microseconds(kGrace).count();
}

void HostCheck::due() {
  deadline_ = UINT64_MAX;  // once: a host that comes later shows the icon, unannounced
  if (!bus_ || !item_) return;
  if (!item_->registered()) {
    tell_the_user("no notification area took it");
    return;
  }
  // A watcher took it: but a watcher without a host (GNOME Flashback, some
  // set-ups) shows it nowhere.
  int r = sd_bus_call_method_async(bus_, &asking_, kWatcherName, kWatcherPath,
                                   "org.freedesktop.DBus.Properties", "Get",
                                   &HostCheck::on_host_answer, this, "ss", kWatcherName,
                                   "IsStatusNotifierHostRegistered");
  // A failed call leaves no slot, so stop() and on_host_answer find nothing to release.
  if (r < 0) asking_ = nullptr;
}

void HostCheck::stop() {
  if (asking_) sd_bus_slot_unref(asking_);
  asking_ = nullptr;
  deadline_ = UINT64_MAX;
}

int HostCheck::on_host_answer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<HostCheck*>(userdata);
  // The call is over, so its slot is released here; a later stop() then finds nothing to drop.
  sd_bus_slot_unref(self->asking_);
  self->asking_ = nullptr;
  int host = 1;
  // Properties.Get answers with a variant, so the boolean is read from inside "v".
  if (sd_bus_message_get_error(reply) || sd_bus_message_read(reply, "v", "b", &host) < 0) {
    log::debug(log::kTray, "The notification area does not say whether it has a host");
    return 0;  // unsure: believed
  }
  if (!host) {
    self->tell_the_user("its notification area has no host to show it");
  } else {
    log::debug(log::kTray, "A notification area shows the icon");
  }
  return 0;
}

void HostCheck::tell_the_user(const char* why) {
  log::warn(log::kTray, std::string("This desktop shows no tray icon: ") + why +
                            " (on GNOME, the AppIndicator and KStatusNotifierItem extension "
                            "shows it)");
  // Not waited for: a desktop without a notification server only misses
  // the notification (the log has said it).
  sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "Notify", nullptr, nullptr, "susssasa{sv}i", "Kestrum Tray", 0u,
                           "dialog-warning", kSummary, kBody, 0, 0, -1);
}

}  // namespace kestrum::desktop
