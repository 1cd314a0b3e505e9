#include "desktop/linux/launcher.h"

#include <signal.h>
#include <spawn.h>

#include "desktop/linux/session_signals.h"

extern char** environ;

namespace kestrum::desktop {

bool spawn_detached(const std::string& program, const std::string& argument) {
  std::string program_arg = program, argument_arg = argument;
  char* argv[] = {program_arg.data(), argument_arg.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The tray blocks the session's signals to read them from its loop, and
  // ignores SIGPIPE; the child starts with none blocked and their default
  // actions (an ignored signal would stay ignored across exec).
  sigset_t none, defaults = tray_signals();
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Nothing of the tray's but the standard streams reaches the child, even a
  // descriptor someone opened without close-on-exec: a browser lives for
  // hours, and must not hold the agent's connection or the bus meanwhile.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, program.c_str(), &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return r == 0;
}

}  // namespace kestrum::desktop
