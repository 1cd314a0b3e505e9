// The sample agent: serves the agent's endpoint, answers the tray's requests
// and pushes changes, driven by scenario commands.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "ipc/messages.h"
#include "tools/agent_sim/agent_listener.h"

namespace kestrum::agent_sim {

class Simulator {
 public:
  // `say` receives every line the simulator reports (for standard output).
  Simulator(asio::io_context& context, std::string endpoint, std::function<void(std::string)> say);
  ~Simulator();

  // Starts serving the endpoint.
  Result<void> start();

  // Stops serving and drops every tray.
  void stop() { stop_serving(); }

  // Runs one scenario command; false when the command asks to quit. Errors in
  // a command are reported through `say`.
  asio::awaitable<bool> command(std::string line);

 private:
  struct Session;
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Session> session);
  void answer(Session& session, const std::string& line);
  void send(Session& session, std::string line);
  void push_all();
  void stop_serving();
  void drop_all();

  asio::io_context& context_;
  std::string endpoint_;
  std::function<void(std::string)> say_;
  std::unique_ptr<AgentListener> listener_;
  std::list<std::shared_ptr<Session>> sessions_;
  int next_id_ = 1;
  bool silent_ = false;
  bool autopush_ = true;
  ipc::AgentStatus status_;
  ipc::TrayPolicy policy_;
};

// The current UTC time as RFC 3339, to the second ("2026-05-13T14:21:51Z").
std::string utc_now_rfc3339();

}  // namespace kestrum::agent_sim
