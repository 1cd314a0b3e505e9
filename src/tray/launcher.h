// The system's way of starting programs and opening addresses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tray/tray_services.h"

namespace kestrum::tray {

// Starts programs without waiting for them and opens addresses with the
// user's default handler.
std::unique_ptr<Launcher> make_system_launcher();

// The agent's log folder, which View Logs opens: ProgramData's
// "Kestrum\logs" on Windows (wherever the system keeps ProgramData),
// /var/log/kestrum elsewhere; nothing when the system cannot say.
std::optional<std::string> agent_log_folder();

#if defined(_WIN32)
// The full path of a program of the Windows folder ("explorer" gives
// "C:\\Windows\\explorer.exe"), or nothing when the folder is unknown.
std::optional<std::wstring> system_program_path(std::string_view program);
#endif

}  // namespace kestrum::tray
