// How an installer ends the trays of every session before it replaces or
// removes the exe: one named event in the Global namespace, which SYSTEM and
// the Administrators may signal and everyone may wait on. Restart Manager
// cannot close programs in other sessions, and an upgrade run by a
// deployment tool as LocalSystem would otherwise leave every session's tray
// running the old exe until the next reboot.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace kestrum::desktop {

// The event's name: one for the whole machine.
inline constexpr wchar_t kExitEventName[] = L"Global\\KestrumTrayExit";

// One entry of an access control list, as the trust rule reads it.
struct AccessEntry {
  std::string sid;
  std::uint32_t mask = 0;
  bool allow = true;
};

// Whether an exit event another process created may be believed: only
// SYSTEM and the Administrators may signal it or change its security, or
// anyone could end every user's tray. The owner (whoever created it first,
// often a user's tray) may do neither: an OWNER RIGHTS entry takes the
// owner's implicit rights away, unless the owner is SYSTEM or the
// Administrators themselves.
bool exit_event_trusted(const std::string& owner_sid, const std::vector<AccessEntry>& dacl);

// Waits, without a thread or a timer of its own (a registered wait), for
// the installer to signal the event; `on_exit` then runs on a thread-pool
// thread, once.
class ExitEvent {
 public:
  // Opens or creates the event with its security and starts the wait;
  // fails when the event cannot be had or is not to be believed.
  static Result<std::unique_ptr<ExitEvent>> watch(std::function<void()> on_exit);
  ~ExitEvent();
  ExitEvent(const ExitEvent&) = delete;
  ExitEvent& operator=(const ExitEvent&) = delete;

 private:
  ExitEvent() = default;
  static void CALLBACK signalled(void* self, BOOLEAN timed_out);

  HANDLE event_ = nullptr;
  HANDLE wait_ = nullptr;
  std::function<void()> on_exit_;
};

}  // namespace kestrum::desktop
