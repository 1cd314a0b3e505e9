// What a folder an attacker can write to may do to the tray: nothing. A
// program and a DLL are planted where careless searches look first (the
// exe's own folder and the current folder).
// windows.h first: the other system headers need it.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/win_api.h"
#include "desktop/win/launcher.h"

namespace kestrum::desktop {
namespace {

std::wstring exe_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n);
  return full.substr(0, full.find_last_of(L"\\/"));
}

std::wstring lower(std::wstring s) {
  for (auto& c : s)
    c = static_cast<wchar_t>(towlower(c));
  return s;
}

// Process ids of every running process named `name` (lower case).
std::set<DWORD> processes_named(const std::wstring& name) {
  std::set<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (lower(entry.szExeFile) == name) out.insert(entry.th32ProcessID);
  }
  CloseHandle(snap);
  return out;
}

std::wstring image_of(HANDLE process) {
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return L"(unknown)";
  return std::wstring(path, size);
}

// Plants copies of planted_program.exe as explorer.exe in the exe's folder
// and in a fresh current folder, and removes them again.
class PlantedExplorer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring source = exe_folder() + L"\\planted_program.exe";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    cwd_ = std::wstring(temp) + L"kestrum-planted-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(cwd_.c_str(), nullptr);
    planted_ = {exe_folder() + L"\\explorer.exe", cwd_ + L"\\explorer.exe"};
    for (const auto& p : planted_)
      ASSERT_TRUE(CopyFileW(source.c_str(), p.c_str(), FALSE)) << narrow(p);
    GetCurrentDirectoryW(MAX_PATH, old_cwd_);
    ASSERT_TRUE(SetCurrentDirectoryW(cwd_.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(old_cwd_);
    for (const auto& p : planted_)
      DeleteFileW(p.c_str());
    RemoveDirectoryW(cwd_.c_str());
  }

  std::wstring cwd_;
  std::vector<std::wstring> planted_;
  wchar_t old_cwd_[MAX_PATH] = {};
};

TEST_F(PlantedExplorer, ViewLogsStartsTheWindowsExplorerNeverAPlantedOne) {
  auto expected = system_program_path("explorer");
  ASSERT_TRUE(expected);
  const std::set<DWORD> before = processes_named(L"explorer.exe");
  ASSERT_TRUE(start_system_program("explorer", narrow(cwd_)));

  // The new process, whichever program it is; each is ended again (Wine's
  // explorer never exits by itself).
  std::vector<std::wstring> started;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started.empty() && std::chrono::steady_clock::now() < until) {
    for (DWORD pid : processes_named(L"explorer.exe")) {
      if (before.count(pid)) continue;
      HANDLE process =
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
      if (!process) continue;
      started.push_back(image_of(process));
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(started.size(), 1u);
  const std::wstring image = lower(started[0]);
  for (const auto& p : planted_)
    EXPECT_NE(image, lower(p)) << "the planted explorer.exe ran";
  // The Windows folder's explorer. (Wine reports the image of the one it
  // starts for C:\windows\explorer.exe as C:\windows\system32\explorer.exe.)
  const std::wstring folder = lower(expected->substr(0, expected->find_last_of(L'\\') + 1));
  EXPECT_EQ(image.rfind(folder, 0), 0u) << "started " << narrow(started[0]);
}

TEST(PlantedDll, DllsLoadOnlyFromTheSystemFolderOnceRestricted) {
  // Beside the exe, the standard search order finds it by name...
  HMODULE planted = LoadLibraryW(L"kestrum_planted.dll");
  ASSERT_NE(planted, nullptr) << "the planted DLL must load before the restriction";
  FreeLibrary(planted);
  // ...and after the process entry's restriction it does not.
  ASSERT_TRUE(restrict_dll_search());
  EXPECT_EQ(LoadLibraryW(L"kestrum_planted.dll"), nullptr);
  HMODULE system = LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr);  // the system's own DLLs still load
  if (system) FreeLibrary(system);
}

}  // namespace
}  // namespace kestrum::desktop
