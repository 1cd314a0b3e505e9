#include "common/stdio_mode.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace kestrum {

void use_binary_stdio() {
  // Text mode would turn "\n" into "\r\n" on output and treat a 0x1A byte in
  // the input as the end of the file.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace kestrum
