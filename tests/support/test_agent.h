// A stand-in agent for tests: serves an endpoint on its own thread and
// offers blocking operations with deadlines.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/agent_pipe.h"
#include "log_capture.h"
#include "tools/agent_sim/agent_listener.h"

namespace kestrum::test {

using namespace std::chrono_literals;

// A fresh endpoint name for this process.
std::string unique_endpoint();

class TestAgent {
 public:
  // `owner`: whom a Windows pipe names as its owner.
  explicit TestAgent(std::string endpoint, agent_sim::PipeOwner owner = {});
  ~TestAgent();

  const std::string& endpoint() const { return endpoint_; }

  // Starts or stops serving the endpoint.
  bool listen();
  void stop_listening();

  // Waits for the tray to connect.
  bool accept(std::chrono::milliseconds deadline = 10s);

  // Everything the tray wrote up to and including its `count`-th line feed
  // (counted from what has not been returned yet); what arrived by the
  // deadline if it never did.
  std::string read_lines(int count, std::chrono::milliseconds deadline = 10s);

  // Writes raw bytes to the tray.
  bool send(const std::string& bytes);

  // Closes the current connection (the tray sees the end of the stream);
  // with `disconnect_first`, the agent's side disconnects before closing.
  void hang_up(bool disconnect_first = false);

 private:
  template <typename F>
  auto run(F&& f, std::chrono::milliseconds deadline);

  std::string endpoint_;
  agent_sim::PipeOwner owner_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::unique_ptr<agent_sim::AgentListener> listener_;
  std::unique_ptr<ipc::AgentPipe> connection_;
  std::string unread_;
};

}  // namespace kestrum::test
