// Standard streams carry bytes exactly as written.
#pragma once

#include <cstdio>

namespace kestrum {

// Puts standard input and output in binary mode where the C runtime would
// otherwise translate line ends (and stop reading at Ctrl-Z).
void use_binary_stdio();

// Makes the standard streams safe to use whatever the launcher left them: a
// closed descriptor 0, 1 or 2 is opened on the null device (so that nothing
// the process opens later takes its number and receives its log lines), and
// a write to a pipe whose reader went away fails instead of ending the
// process (POSIX's SIGPIPE). Call first thing at process entry.
void hold_standard_streams();

// Whether a standard stream leads anywhere. A GUI program started without
// redirection has no standard output or error at all, and on Windows writing
// to them would be an invalid-parameter failure rather than a harmless error.
bool stream_is_open(std::FILE* stream);

}  // namespace kestrum
