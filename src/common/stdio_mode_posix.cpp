#include "common/stdio_mode.h"

namespace kestrum {

// POSIX streams never translate bytes.
void use_binary_stdio() {}

}  // namespace kestrum
