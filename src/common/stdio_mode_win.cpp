#include "common/stdio_mode.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <initializer_list>

namespace kestrum {

void use_binary_stdio() {
  // Text mode would turn "\n" into "\r\n" on output and treat a 0x1A byte in
  // the input as the end of the file.
  // A GUI program started without redirection has no standard streams at
  // all (the descriptors are negative); those are left alone.
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

// Windows has no SIGPIPE, and a GUI program without standard handles has no
// descriptors 0 to 2 that another open could take.
void hold_standard_streams() {}

bool stream_is_open(std::FILE* stream) {
  int fd = _fileno(stream);
  if (fd < 0) return false;
  intptr_t handle = _get_osfhandle(fd);
  return handle != -1 && handle != -2;
}

}  // namespace kestrum
