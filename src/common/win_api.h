// Small helpers for calling the Windows API (Windows builds only).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kestrum {

// The UTF-16 form of a UTF-8 text (invalid sequences become U+FFFD).
std::wstring widen(std::string_view utf8);

// The calling thread's last Windows error (GetLastError) as an error code.
std::error_code last_error_code();

}  // namespace kestrum
