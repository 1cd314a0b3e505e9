#include <signal.h>
#include <spawn.h>

#include <string>

#include "tray/launcher.h"
#include "tray/sni_tray_linux.h"

extern char** environ;

namespace kestrum::tray {
namespace {

// Starts `argv[0]` found on PATH with an argument vector: no shell ever sees
// the arguments. Not waited for; the loop reaps it (SIGCHLD).
bool spawn(std::string program, std::string argument) {
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The tray blocks the session's signals to read them from its loop; the
  // child starts with none blocked and their default actions.
  sigset_t none, defaults = tray_signals();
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

class SystemLauncher final : public Launcher {
 public:
  bool start_program(std::string_view program, std::string_view argument) override {
    return spawn(std::string(program), std::string(argument));
  }
  bool open_address(std::string_view address) override {
    // The desktop's opener hands it to the user's default browser.
    return spawn("xdg-open", std::string(address));
  }
};

}  // namespace

std::optional<std::string> agent_log_folder() {
  return std::string("/var/log/kestrum");
}

std::unique_ptr<Launcher> make_system_launcher() {
  return std::make_unique<SystemLauncher>();
}

}  // namespace kestrum::tray
