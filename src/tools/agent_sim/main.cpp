// kestrum-agent-sim: a sample agent to try the tray with. It serves the
// agent's endpoint, answers the tray's requests, pushes changes to subscribed
// trays and logs every line it receives. Scenario commands come from a script
// file (--script) and then from standard input, one per line.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "common/stdio_mode.h"
#include "ipc/agent_pipe.h"
#include "tools/agent_sim/simulator.h"

namespace {

void usage() {
  std::fputs(
      "usage: kestrum-agent-sim [--endpoint ENDPOINT] [--script FILE]\n"
      "Serves the agent's endpoint (default: the tray's) and runs scenario commands\n"
      "from FILE, then from standard input. See the README for the commands.\n",
      stderr);
}

void say(const std::string& text) {
  std::string line = "sim: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint(kestrum::ipc::PIPE_NAME);
  std::string script;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--endpoint") == 0 && i + 1 < argc) {
      endpoint = argv[++i];
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      usage();
      return 2;
    }
  }
  kestrum::use_binary_stdio();

  asio::io_context context;
  kestrum::agent_sim::Simulator sim(context, endpoint, say);
  if (auto started = sim.start(); !started) {
    say(started.error().report());
    return 1;
  }

  std::deque<std::string> commands;
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      say("cannot read " + script);
      return 1;
    }
    for (std::string line; std::getline(in, line);)
      commands.push_back(line);
  }

  // Commands run one after another; new ones wake the runner.
  asio::steady_timer wake(context, asio::steady_timer::time_point::max());
  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code ec, int) {
    if (!ec) context.stop();
  });
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          while (!commands.empty()) {
            std::string line = std::move(commands.front());
            commands.pop_front();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!co_await sim.command(line)) {
              context.stop();
              co_return;
            }
          }
          wake.expires_at(asio::steady_timer::time_point::max());
          co_await wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
      },
      asio::detached);

  std::thread input([&context, &commands, &wake] {
    for (std::string line; std::getline(std::cin, line);) {
      asio::post(context, [&commands, &wake, line] {
        commands.push_back(line);
        wake.cancel();
      });
    }
  });
  input.detach();

  context.run();
  sim.stop();
  say("bye");
  std::_Exit(0);  // the input thread may still be blocked reading
}
