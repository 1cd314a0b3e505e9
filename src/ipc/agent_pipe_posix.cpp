#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ipc/agent_pipe.h"
#include "ipc/peer_trust.h"

namespace kestrum::ipc {

const std::string_view PIPE_NAME = "/run/kestrum/agent.sock";

asio::awaitable<Result<AgentPipe>> open_agent_pipe(std::string endpoint) {
  auto executor = co_await asio::this_coro::executor;
  AgentPipe socket(executor);
  // Opened close-on-exec, then handed to Asio (which opens sockets without
  // it): the programs the tray starts must never hold the agent's
  // connection.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return os_error(std::error_code(errno, std::system_category()));
  asio::error_code assigned;
  socket.assign(asio::local::stream_protocol(), fd, assigned);
  if (assigned) {
    ::close(fd);
    co_return os_error(assigned);
  }
  auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(endpoint),
                                            asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return os_error(ec);

  // The peer's credentials as the kernel recorded them at connect time.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    co_return os_error(std::error_code(errno, std::system_category()));
  }
  std::string account = std::to_string(peer.uid);
  if (classify_peer(account, std::to_string(geteuid()), "0") == PeerTrust::Untrusted) {
    co_return untrusted_peer_error("uid " + account);
  }
  co_return std::move(socket);
}

}  // namespace kestrum::ipc
