// Standard streams carry bytes exactly as written.
#pragma once

namespace kestrum {

// Puts standard input and output in binary mode where the C runtime would
// otherwise translate line ends (and stop reading at Ctrl-Z).
void use_binary_stdio();

}  // namespace kestrum
