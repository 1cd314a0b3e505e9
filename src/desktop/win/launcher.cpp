// windows.h first: the other system headers need it.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "common/win_api.h"
#include "desktop/win/launcher.h"

namespace kestrum::desktop {

std::optional<std::wstring> system_program_path(std::string_view program) {
  // The system's Windows folder: on a Remote Desktop session host,
  // GetWindowsDirectory may give a private folder of the user's instead.
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::wstring path(folder, n);
  if (path.back() != L'\\') path += L'\\';
  return path + widen(program) + L".exe";
}

bool start_system_program(std::string_view program, std::string_view argument) {
  // By its full path in the Windows folder, as lpApplicationName: with
  // none, CreateProcessW searches the exe's own folder and the current
  // folder first, and an explorer.exe planted there would run as the user.
  auto path = system_program_path(program);
  if (!path) return false;
  // One argument, quoted; the log folder's path has no quotes of its own.
  std::wstring command = L"\"" + *path + L"\" \"" + widen(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Not waited for and not kept.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::optional<std::string> agent_log_folder() {
  // Read from the system: ProgramData need not be on C:.
  PWSTR data = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &data))) {
    CoTaskMemFree(data);
    return std::nullopt;
  }
  std::wstring path = data;
  CoTaskMemFree(data);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return narrow(path + L"Kestrum\\logs");
}

bool open_with_default_handler(std::string_view address) {
  std::wstring target = widen(address);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns an HINSTANCE only for old programs' sake: a value
  // above 32 is success, anything else an error code.
  return result > 32;
}

}  // namespace kestrum::desktop
