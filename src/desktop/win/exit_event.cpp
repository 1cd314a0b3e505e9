#include "desktop/win/exit_event.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "common/win_api.h"
#include "ipc/peer_trust.h"

namespace kestrum::desktop {
namespace {

// SYSTEM and the Administrators: everything; everyone: waiting on it and
// reading its security; the owner (the first tray to start) no more than
// everyone.
constexpr wchar_t kExitEventSddl[] =
    L"D:(A;;0x1F0003;;;SY)(A;;0x1F0003;;;BA)(A;;0x120000;;;WD)(A;;0x120000;;;OW)";

// The rights that let a holder signal the event or change who may.
constexpr std::uint32_t kPowerful =
    EVENT_MODIFY_STATE | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
constexpr char kOwnerRightsSid[] = "S-1-3-4";

bool privileged(const std::string& sid) {
  return sid == ipc::kLocalSystemSid || sid == ipc::kAdministratorsSid;
}

// The event's owner and its allow and deny entries.
Result<std::pair<std::string, std::vector<AccessEntry>>> read_security(HANDLE event) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(event, SE_KERNEL_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                 nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return os_error(std::error_code(static_cast<int>(status), std::system_category()));
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  std::string owner_sid;
  if (owner) {
    auto text = sid_text(owner);
    if (text) owner_sid = *text;
  }
  std::vector<AccessEntry> entries;
  // No DACL at all would grant everyone everything.
  if (!dacl) {
    entries.push_back({"S-1-1-0", GENERIC_ALL, true});
    return std::pair(owner_sid, entries);
  }
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    if (!GetAce(dacl, k, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      // An entry of another kind (a callback, an object entry) is not
      // understood: counted as granting everything to everyone.
      entries.push_back({"S-1-1-0", GENERIC_ALL, true});
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    auto text = sid_text(&allowed->SidStart);
    entries.push_back(
        {text ? *text : "S-1-1-0", allowed->Mask, header->AceType == ACCESS_ALLOWED_ACE_TYPE});
  }
  return std::pair(owner_sid, entries);
}

}  // namespace

bool exit_event_trusted(const std::string& owner_sid, const std::vector<AccessEntry>& dacl) {
  bool owner_restricted = false;
  for (const AccessEntry& entry : dacl) {
    if (!entry.allow) continue;  // a deny entry can only take rights away
    if (entry.sid == kOwnerRightsSid) owner_restricted = true;
    if ((entry.mask & kPowerful) != 0 && !privileged(entry.sid)) return false;
  }
  return owner_restricted || privileged(owner_sid);
}

Result<std::unique_ptr<ExitEvent>> ExitEvent::watch(std::function<void()> on_exit) {
  std::unique_ptr<ExitEvent> watcher(new ExitEvent());
  watcher->on_exit_ = std::move(on_exit);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kExitEventSddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return os_error(last_error_code());
  }
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // Manual reset: every tray sees the one signal. Asked for the right to
  // wait and to read its security only: that is what everyone has of it
  // when it exists already (CreateEventW would ask for all rights, and be
  // refused); created with the event's own security when it does not.
  watcher->event_ = CreateEventExW(&attributes, kExitEventName, CREATE_EVENT_MANUAL_RESET,
                                   SYNCHRONIZE | READ_CONTROL);
  if (!watcher->event_) return os_error(last_error_code()).context("Cannot have the exit event");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Made by another tray, an installer, or someone else: believed only as
    // the event's own security would have it.
    auto security = read_security(watcher->event_);
    if (!security) return security.error().context("Cannot read the exit event's security");
    if (!exit_event_trusted(security->first, security->second)) {
      return Error("The exit event " + narrow(kExitEventName) +
                   " lets others than SYSTEM and the Administrators signal it: not believed");
    }
  }
  if (!RegisterWaitForSingleObject(&watcher->wait_, watcher->event_, &ExitEvent::signalled,
                                   watcher.get(), INFINITE, WT_EXECUTEONLYONCE)) {
    return os_error(last_error_code()).context("Cannot wait for the exit event");
  }
  return watcher;
}

void CALLBACK ExitEvent::signalled(void* self, BOOLEAN) {
  auto* watcher = static_cast<ExitEvent*>(self);
  if (watcher->on_exit_) watcher->on_exit_();
}

ExitEvent::~ExitEvent() {
  // INVALID_HANDLE_VALUE: until a callback that is running has returned.
  if (wait_) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  if (event_) CloseHandle(event_);
}

}  // namespace kestrum::desktop
