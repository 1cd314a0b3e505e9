// Standard streams carry bytes exactly as written.
#pragma once

#include <cstdio>

namespace kestrum {

// Puts standard input and output in binary mode where the C runtime would
// otherwise translate line ends (and stop reading at Ctrl-Z).
void use_binary_stdio();

// Whether a standard stream leads anywhere. A GUI program started without
// redirection has no standard output or error at all, and on Windows writing
// to them would be an invalid-parameter failure rather than a harmless error.
bool stream_is_open(std::FILE* stream);

}  // namespace kestrum
