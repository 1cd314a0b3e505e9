// The server side of the agent's endpoint, for the sample agent and tests:
// a named pipe on Windows, a Unix domain socket elsewhere.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "common/error.h"
#include "ipc/agent_pipe.h"

namespace kestrum::agent_sim {

// Whom a Windows pipe names as its owner (sockets ignore this).
struct PipeOwner {
  // The owner's SID; empty: the serving process's own user. The pipe gets an
  // explicit security descriptor, as the agent's service gives its pipe:
  // full access for the system and the owner, read and write for
  // interactively signed-in users.
  std::string sid;
  // No security descriptor at all (the system's default), for tests.
  bool system_default = false;
};

class AgentListener {
 public:
  virtual ~AgentListener() = default;

  // Starts serving `endpoint`; clients can connect from now on.
  static Result<std::unique_ptr<AgentListener>> open(asio::any_io_executor executor,
                                                     const std::string& endpoint,
                                                     const PipeOwner& owner = {});

  // The next client's connection.
  virtual asio::awaitable<Result<ipc::AgentPipe>> accept() = 0;

  // Stops serving: a waiting accept() fails and the endpoint disappears.
  virtual void close() = 0;
};

// Ends a served connection from the agent's side the way a service might:
// on Windows the pipe instance is disconnected before it is closed (the tray
// then reads ERROR_PIPE_NOT_CONNECTED rather than ERROR_BROKEN_PIPE); a socket
// is shut down.
void disconnect(ipc::AgentPipe& connection);

}  // namespace kestrum::agent_sim
