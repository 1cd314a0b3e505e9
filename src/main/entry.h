// The process's shell: its log sink, the end line or the final error report
// and the exit status, and the handler that turns an escaped exception into
// status 101.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/log.h"

namespace kestrum {

// The environment variable that holds the log filter.
inline constexpr const char* kLogFilterVariable = "KESTRUM_LOG";

// The sink for this process's log lines, from the values of KESTRUM_LOG and
// NO_COLOR (nullopt when absent): standard output when there is one,
// coloured unless NO_COLOR has a non-empty value, and `places` (a log file,
// a debugger), never coloured; the filter applies to all.
std::shared_ptr<log::Sink> make_process_sink(
    std::optional<std::string> filter, std::optional<std::string> no_color,
    std::vector<std::unique_ptr<log::LineWriter>> places = {});

// Logs how run_tray ended and returns the exit status: 0 after success (with
// "Kestrum Tray exiting"); 1 after an error, which is logged by its outermost
// message and reported in full on `err` ("Error: " and the report).
int finish(const Result<void>& outcome, std::FILE* err);

// Makes any exception that escapes, on any thread, end the process with
// status 101 and a message naming the thread, instead of a silent abort.
void install_panic_handler();

}  // namespace kestrum
