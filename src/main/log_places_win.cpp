// windows.h first: the other system headers need it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>

#include "common/win_api.h"
#include "main/log_places.h"

namespace kestrum {
namespace {

// Each line as the debugger shows it (DebugView, a debugger attached).
class DebuggerWriter final : public log::LineWriter {
 public:
  void write_line(std::string_view plain, std::string_view) override {
    OutputDebugStringW(widen(plain).c_str());
  }
};

class LogFile final : public log::LineWriter {
 public:
  LogFile(std::wstring path, std::size_t limit) : path_(std::move(path)), limit_(limit) {}
  ~LogFile() override { close(); }

  // Opens (or creates) the file to append to; false with the system's error.
  bool open(std::string& problem) {
    // Appending only: every write lands at the end, whoever else writes.
    // Shared for reading (an admin's viewer), writing (another tray of this
    // user, in another session) and deleting (so that either can rename it
    // when it is full). Not inheritable: nothing the tray starts gets it.
    handle_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      problem = os_error(last_error_code()).message();
      return false;
    }
    return true;
  }

  void write_line(std::string_view plain, std::string_view) override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle_, &size) &&
        static_cast<std::size_t>(size.QuadPart) + plain.size() > limit_ && size.QuadPart > 0) {
      rotate();
      if (handle_ == INVALID_HANDLE_VALUE) return;
    }
    DWORD written = 0;
    WriteFile(handle_, plain.data(), static_cast<DWORD>(plain.size()), &written, nullptr);
  }

 private:
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  // The full file becomes the previous one (replacing the one before) and a
  // new one is begun. Should the rename fail (an old viewer that did not
  // share deleting), the file goes on growing rather than lose lines.
  void rotate() {
    close();
    MoveFileExW(path_.c_str(), (path_.substr(0, path_.size() - 4) + L".1.log").c_str(),
                MOVEFILE_REPLACE_EXISTING);
    std::string ignored;
    open(ignored);
  }

  std::wstring path_;
  std::size_t limit_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// %LOCALAPPDATA%\Kestrum\Tray\logs, made if missing; empty with `problem`
// set when the system cannot say or make it.
std::wstring log_folder(std::string& problem) {
  PWSTR data = nullptr;
  HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &data);
  std::wstring folder = SUCCEEDED(found) ? std::wstring(data) : std::wstring();
  CoTaskMemFree(data);
  if (folder.empty()) {
    problem = "the system does not say where the local application data folder is";
    return {};
  }
  if (folder.back() != L'\\') folder += L'\\';
  folder += L"Kestrum\\Tray\\logs";
  int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    problem =
        narrow(folder) + ": " + os_error(std::error_code(made, std::system_category())).message();
    return {};
  }
  return folder;
}

}  // namespace

std::unique_ptr<log::LineWriter> open_log_file(const std::string& path, std::size_t limit,
                                               std::string& problem) {
  auto file = std::make_unique<LogFile>(widen(path), limit);
  if (!file->open(problem)) return nullptr;
  return file;
}

LogPlaces platform_log_places() {
  LogPlaces places;
  places.writers.push_back(std::make_unique<DebuggerWriter>());
  std::wstring folder = log_folder(places.problem);
  if (folder.empty()) return places;
  std::string path = narrow(folder + L"\\kestrum-tray.log");
  if (auto file = open_log_file(path, kLogFileLimit, places.problem)) {
    places.writers.push_back(std::move(file));
  } else {
    places.problem = path + ": " + places.problem;
  }
  return places;
}

}  // namespace kestrum
