// kestrum-tray-setup: what the installer runs around replacing the tray.
//   kestrum-tray-setup close   ends the tray in every session (the exit
//                              event) and waits, at most 30 s, for them
//   kestrum-tray-setup start   starts the installed tray (beside this
//                              program) in every session a user is signed
//                              in to, as that user, on that session's desktop
// The MSI runs both as deferred custom actions without impersonation, that
// is as LocalSystem in the services' session, which may reach every
// session. Prints what it did; always exits 0 (an installer does not fail
// for a tray).
#include <windows.h>

#include <tlhelp32.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/win_api.h"
#include "desktop/win/exit_event.h"
#include "ipc/peer_trust.h"

namespace {

using kestrum::narrow;

constexpr DWORD kCloseWaitMs = 30000;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::wstring lower(std::wstring s) {
  for (auto& c : s)
    c = static_cast<wchar_t>(towlower(c));
  return s;
}

// Every running kestrum-tray.exe, with its session.
std::vector<std::pair<DWORD, DWORD>> running_trays() {
  std::vector<std::pair<DWORD, DWORD>> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (lower(entry.szExeFile) != L"kestrum-tray.exe") continue;
    DWORD session = 0;
    ProcessIdToSessionId(entry.th32ProcessID, &session);
    out.emplace_back(entry.th32ProcessID, session);
  }
  CloseHandle(snap);
  return out;
}

int close_trays() {
  HANDLE event =
      OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kestrum::desktop::kExitEventName);
  if (!event) {
    say("no tray waits for the exit event");
    return 0;
  }
  std::vector<HANDLE> trays;
  for (auto [pid, session] : running_trays()) {
    if (HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) trays.push_back(p);
  }
  SetEvent(event);
  say("asked " + std::to_string(trays.size()) + " trays to end");
  const ULONGLONG deadline = GetTickCount64() + kCloseWaitMs;
  std::size_t ended = 0;
  for (HANDLE p : trays) {
    ULONGLONG now = GetTickCount64();
    DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(p, left) == WAIT_OBJECT_0) ++ended;
    CloseHandle(p);
  }
  say(std::to_string(ended) + " ended");
  // Trays started from now on must not end at once.
  ResetEvent(event);
  CloseHandle(event);
  return 0;
}

std::wstring tray_beside_us() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"kestrum-tray.exe";
}

bool start_as(HANDLE token, const std::wstring& exe) {
  void* environment = nullptr;
  CreateEnvironmentBlock(&environment, token, FALSE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // That session's interactive desktop, not the services' one.
  wchar_t desktop[] = L"winsta0\\default";
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION process{};
  std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
  BOOL ok = CreateProcessAsUserW(token, exe.c_str(), nullptr, nullptr, nullptr, FALSE,
                                 CREATE_UNICODE_ENVIRONMENT, environment, folder.c_str(), &startup,
                                 &process);
  if (environment) DestroyEnvironmentBlock(environment);
  if (!ok) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool running_as_system() {
  auto sid = kestrum::current_user_sid();
  return sid && *sid == kestrum::ipc::kLocalSystemSid;
}

int start_trays() {
  const std::wstring exe = tray_beside_us();
  const auto running = running_trays();
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  int started = 0;
  bool tokens = false;
  if (WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    for (DWORD k = 0; k < count; ++k) {
      const DWORD id = sessions[k].SessionId;
      if (sessions[k].State != WTSActive && sessions[k].State != WTSDisconnected) continue;
      HANDLE token = nullptr;
      // A session with no user signed in has no token: skipped.
      if (!WTSQueryUserToken(id, &token)) continue;
      tokens = true;
      bool has_one = std::any_of(running.begin(), running.end(),
                                 [id](const auto& tray) { return tray.second == id; });
      if (!has_one && start_as(token, exe)) {
        ++started;
        say("started the tray in session " + std::to_string(id));
      }
      CloseHandle(token);
    }
    WTSFreeMemory(sessions);
  }
  // Where no session gave a user's token and this program runs as a user
  // itself (never the case for an MSI's deferred action on Windows, which
  // runs as LocalSystem): the tray starts in this session, as this user.
  if (!tokens && !running_as_system() && running.empty()) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    if (CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      ++started;
      say("started the tray in this session");
    }
  }
  say("started " + std::to_string(started) + " trays");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring verb = argc == 2 ? argv[1] : L"";
  if (verb == L"close") return close_trays();
  if (verb == L"start") return start_trays();
  std::fputs("usage: kestrum-tray-setup close|start\n", stderr);
  return 2;
}
