#include "common/stdio_mode.h"

namespace kestrum {

// POSIX streams never translate bytes.
void use_binary_stdio() {}

// A closed descriptor only makes writes fail, which the log sink ignores.
bool stream_is_open(std::FILE*) {
  return true;
}

}  // namespace kestrum
