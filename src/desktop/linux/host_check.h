// Whether this desktop shows the item at all: a desktop with no
// notification area (stock GNOME Shell, or a watcher with no host) would
// leave the tray running with no icon and no word why. Some time after the
// start, it says so once, in the log and as a desktop notification.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>

namespace kestrum::desktop {

class SniItem;

class HostCheck {
 public:
  // How long after the start a desktop has to show the item.
  static constexpr std::chrono::seconds kGrace{10};

  // Starts the wait for `item` on `bus` (the check runs once kGrace has
  // passed).
  void start(sd_bus* bus, const SniItem& item);
  // The CLOCK_MONOTONIC time (microseconds) when due() must run, or
  // UINT64_MAX when nothing is left to check.
  std::uint64_t deadline() const { return deadline_; }
  // Runs the check: no watcher took the item, or the one that did has no
  // host: one WARN and one notification. A watcher that cannot say whether
  // it has a host is believed to have one.
  void due();
  // Drops a call still waiting (the bus is going).
  void stop();

 private:
  static int on_host_answer(sd_bus_message* reply, void* self, sd_bus_error* error);
  void tell_the_user(const char* why);

  sd_bus* bus_ = nullptr;
  const SniItem* item_ = nullptr;
  sd_bus_slot* asking_ = nullptr;
  std::uint64_t deadline_ = UINT64_MAX;
};

// CLOCK_MONOTONIC now, in microseconds (the clock sd-bus's deadlines use).
std::uint64_t monotonic_usec();

}  // namespace kestrum::desktop
