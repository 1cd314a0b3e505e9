// windows.h first: the other system headers need it.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "common/win_api.h"
#include "tray/launcher.h"

namespace kestrum::tray {
namespace {

class SystemLauncher final : public Launcher {
 public:
  bool start_program(std::string_view program, std::string_view argument) override {
    // By its full path in the Windows folder, as lpApplicationName: with
    // none, CreateProcessW searches the exe's own folder and the current
    // folder first, and an explorer.exe planted there would run as the user.
    auto path = system_program_path(program);
    if (!path) return false;
    // One argument, quoted; the fixed folder path has no quotes of its own.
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

  bool open_address(std::string_view address) override {
    std::wstring target = widen(address);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  }
};

}  // namespace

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

std::unique_ptr<Launcher> make_system_launcher() {
  return std::make_unique<SystemLauncher>();
}

}  // namespace kestrum::tray
