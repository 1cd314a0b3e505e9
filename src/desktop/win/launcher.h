// Programs the Windows tray starts for the user: explorer from the Windows
// folder by its full path, and addresses through the shell's default
// handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum::desktop {

// The full path of a program of the Windows folder ("explorer" gives
// "C:\\Windows\\explorer.exe"), or nothing when the folder is unknown.
std::optional<std::wstring> system_program_path(std::string_view program);

// Starts the Windows folder's `program` with exactly one argument, not
// waited for and inheriting no handle; false when it could not start.
bool start_system_program(std::string_view program, std::string_view argument);

// The agent's log folder, which View Logs opens: ProgramData's
// "Kestrum\logs", wherever the system keeps ProgramData; nothing when the
// system cannot say.
std::optional<std::string> agent_log_folder();

// Hands `address` to the user's default handler for it (ShellExecuteW).
bool open_with_default_handler(std::string_view address);

}  // namespace kestrum::desktop
