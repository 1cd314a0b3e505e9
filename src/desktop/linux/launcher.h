// Programs the Linux tray starts for the user: the desktop's opener
// (xdg-open), with an argument vector, never through a shell.
#pragma once

#include <string>

namespace kestrum::desktop {

// The agent's log folder, which View Logs opens.
inline constexpr char kAgentLogFolder[] = "/var/log/kestrum";

// Starts `program`, found on PATH, with exactly one argument, not waited
// for (the loop reaps it on SIGCHLD). It inherits nothing of the tray's but
// the standard streams, and starts with no signal blocked. False when it
// could not be started.
bool spawn_detached(const std::string& program, const std::string& argument);

}  // namespace kestrum::desktop
