// kestrum-linkwatch: the tray's agent link without the tray, for agent
// developers. It connects to the agent exactly as the tray does and logs what
// the link does (DEBUG lines included unless KESTRUM_LOG says otherwise).
// Commands on standard input: force_checkin, stop_agent, snapshot, quit.
// --reconnect-delay-ms N replaces the link's 2-second reconnect delay (the
// soak script restarts agents by the thousand); the tray has no such option.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "common/log.h"
#include "common/stdio_mode.h"
#include "ipc/agent_pipe.h"
#include "ipc/connection.h"
#include "ipc/link_state.h"
#include "ipc/runtime.h"

int main(int argc, char** argv) {
  using namespace kestrum;
  std::string endpoint(ipc::PIPE_NAME);
  ipc::LinkOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--endpoint") == 0 && i + 1 < argc) {
      endpoint = argv[++i];
    } else if (std::strcmp(argv[i], "--reconnect-delay-ms") == 0 && i + 1 < argc) {
      options.reconnect_delay = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
    } else {
      std::fputs("usage: kestrum-linkwatch [--endpoint ENDPOINT] [--reconnect-delay-ms N]\n",
                 stderr);
      return 2;
    }
  }
  use_binary_stdio();
  const char* filter = std::getenv("KESTRUM_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  log::install(log::make_stdout_sink(
      filter ? log::Filter::from_env(filter) : log::Filter::from_env("kestrum_tray=debug"),
      !(no_color && *no_color)));

  auto runtime = ipc::Runtime::create();
  if (!runtime) {
    std::fprintf(stderr, "Error: %s\n", runtime.error().report().c_str());
    return 1;
  }
  auto [link, end] = ipc::AgentLink::create();
  ipc::spawn_agent_link(**runtime, std::move(end), endpoint, options);

  auto queue = [&link = link](ipc::IpcRequest request) {
    link.queue_request(request, [request](Result<void> r) {
      if (!r) {
        log::error(log::kTray, "Failed to send " + std::string(ipc::request_name(request)) + ": " +
                                   r.error().message());
      }
    });
  };
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "force_checkin") {
      queue(ipc::IpcRequest::ForceCheckin);
    } else if (line == "stop_agent") {
      queue(ipc::IpcRequest::StopAgent);
    } else if (line == "snapshot") {
      ipc::LinkSnapshot snap = link.snapshot();
      static constexpr const char* kStates[] = {"Disconnected", "Connecting", "Connected"};
      std::string out = std::string("state ") + kStates[static_cast<int>(snap.state)] + "\n" +
                        "status " + ipc::write_response(ipc::response::Status{snap.status}) + "\n" +
                        "policy " + ipc::write_response(ipc::response::Policy{snap.policy}) + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    } else if (line == "quit") {
      break;
    } else if (!line.empty()) {
      std::fprintf(stderr, "unknown command: %s\n", line.c_str());
    }
  }
  (*runtime)->shutdown();
  return 0;
}
