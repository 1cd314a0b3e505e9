/*
 * Serves the agent's endpoint as a Unix domain socket. open removes any stale socket file, then
 * binds and listens, and ignores the owner argument. accept awaits the next connection, and close
 * shuts the acceptor and removes the socket file. disconnect shuts both directions down before
 * closing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>

#include "tools/agent_sim/agent_listener.h"

namespace kestrum::agent_sim {
namespace {

class SocketListener final : public AgentListener {
 public:
  SocketListener(asio::local::stream_protocol::acceptor acceptor, std::string path)
      : acceptor_(std::move(acceptor)), path_(std::move(path)) {}
  // Closing here removes the socket file even when no one called close.
  ~SocketListener() override { close(); }

  asio::awaitable<Result<ipc::AgentPipe>> accept() override {
    auto [ec, socket] =
        co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    // A close during the wait makes this fail with the acceptor's error.
    if (ec) co_return ipc::os_error(ec);
    co_return std::move(socket);
  }

  void close() override {
    // Once closed, later calls return early and leave the path alone.
    if (!acceptor_.is_open()) return;
    std::error_code ignored;
    acceptor_.close(ignored);
    ::unlink(path_.c_str());
  }

 private:
  asio::local::stream_protocol::acceptor acceptor_;
  std::string path_;
};

}  // namespace

void disconnect(ipc::AgentPipe& connection) {
  std::error_code ignored;
  connection.shutdown(asio::socket_base::shutdown_both, ignored);
  connection.close(ignored);
}

Result<std::unique_ptr<AgentListener>> AgentListener::open(asio::any_io_executor executor,
                                                           const std::string& endpoint,
                                                           const PipeOwner&) {
  // A socket file left by an earlier run would make bind fail.
  ::unlink(endpoint.c_str());
  asio::local::stream_protocol::acceptor acceptor(executor);
  std::error_code ec;
  acceptor.open(asio::local::stream_protocol(), ec);
  // Each step runs only if the one before succeeded, so one check covers all three.
  if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(endpoint), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ipc::os_error(ec).context("Cannot serve " + endpoint);
  std::unique_ptr<AgentListener> listener =
      std::make_unique<SocketListener>(std::move(acceptor), endpoint);
  return listener;
}

}  // namespace kestrum::agent_sim
