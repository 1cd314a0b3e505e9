// Where the tray's log lines go besides standard output. On Windows a
// program started at logon has no standard output: the lines go to a log
// file an admin can read, %LOCALAPPDATA%\Kestrum\Tray\logs\kestrum-tray.log
// (kept under 1 MiB, the previous one as kestrum-tray.1.log), and to the
// debugger's output (DebugView). On Linux nothing more: the session's
// journal takes standard output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace kestrum {

struct LogPlaces {
  std::vector<std::unique_ptr<log::LineWriter>> writers;
  // Why a place could not be opened (empty: all were), for a WARN once the
  // log runs. A log file that cannot be opened never stops the tray.
  std::string problem;
};

LogPlaces platform_log_places();

#if defined(_WIN32)
// The largest a log file grows before it is renamed to its ".1" name (the
// one before it is dropped) and a new one begun.
inline constexpr std::size_t kLogFileLimit = 1024 * 1024;

// A log file at `path` (UTF-8), opened to append and shared so that an admin
// can read it, and another tray of the user write to it, while it is in
// use; kept under `limit` bytes. Null, with `problem` set, when it cannot be
// opened.
std::unique_ptr<log::LineWriter> open_log_file(const std::string& path, std::size_t limit,
                                               std::string& problem);
#endif

}  // namespace kestrum
