/*
 * Converts text between UTF-8 and UTF-16, renders SIDs as text, reads the SID of the process's
 * user, limits DLL search to the system folder, and wraps GetLastError as an error code.
 */
#include "common/win_api.h"

#include <windows.h>

#include <sddl.h>

#include <memory>

namespace kestrum {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call passes no buffer and returns the length in UTF-16 code units; the second call
  // fills a string of that size, and a 0 from a failed first call yields an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Result<std::string> sid_text(void* sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(static_cast<PSID>(sid), &text)) return os_error(last_error_code());
  std::string out(text);
  // ConvertSidToStringSidA allocates the text with LocalAlloc, so it is freed once it has been
  // copied into out.
  LocalFree(text);
  return out;
}

Result<std::string> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return os_error(last_error_code());
  }
  DWORD size = 0;
  // This sizing call fails by design: it only writes into size the number of bytes the TOKEN_USER
  // needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  BOOL ok = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  // The error is read before CloseHandle, which may overwrite the thread's last error.
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) return os_error(std::error_code(static_cast<int>(error), std::system_category()));
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
}

bool restrict_dll_search() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

std::error_code last_error_code() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace kestrum
