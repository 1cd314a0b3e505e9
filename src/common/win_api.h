// Small helpers for calling the Windows API (Windows builds only).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

namespace kestrum {

// The UTF-16 form of a UTF-8 text (invalid sequences become U+FFFD).
std::wstring widen(std::string_view utf8);

// The UTF-8 form of a UTF-16 text (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view utf16);

// Loads DLLs only from the system folder from now on, for this process and
// for whatever system components load on its behalf: never from the exe's
// own folder or the current one, where a planted DLL could wait. Call first
// thing at process entry. False when the system refuses.
bool restrict_dll_search();

// A SID (a PSID) as text ("S-1-5-18").
Result<std::string> sid_text(void* sid);

// The SID of the user this process runs as, as text. Our own token is always
// ours to query.
Result<std::string> current_user_sid();

// The calling thread's last Windows error (GetLastError) as an error code.
std::error_code last_error_code();

}  // namespace kestrum
