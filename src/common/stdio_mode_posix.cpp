#include "common/stdio_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrum {

// POSIX streams never translate bytes.
void use_binary_stdio() {}

void hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free number: the closed one.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)!open("/dev/null", O_RDWR);
  }
  signal(SIGPIPE, SIG_IGN);
}

// A closed descriptor only makes writes fail, which the log sink ignores.
bool stream_is_open(std::FILE*) {
  return true;
}

}  // namespace kestrum
