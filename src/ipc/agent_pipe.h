// The agent's endpoint as a byte stream: a named pipe on Windows, a Unix
// domain socket elsewhere. Include only where Asio is wanted.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

#if defined(_WIN32)
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

namespace kestrum::ipc {

#if defined(_WIN32)
using AgentPipe = asio::windows::stream_handle;
#else
using AgentPipe = asio::local::stream_protocol::socket;
#endif

// The agent's endpoint: \\.\pipe\kestrum-agent on Windows; on other systems
// the socket /run/kestrum/agent.sock.
extern const std::string_view PIPE_NAME;

// Opens the endpoint as a client and checks that the process serving it is
// the system or the tray's own user. Never waits for a busy endpoint.
asio::awaitable<Result<AgentPipe>> open_agent_pipe(std::string endpoint);

#if defined(_WIN32)
// The access the tray opens the pipe with: reading, writing, its attributes
// and its owner; never the right to create instances of it.
unsigned long agent_pipe_access();
#endif

// True for the errors that mean the peer ended the conversation: end of
// file, and on Windows a broken (109) or disconnected (233) pipe.
bool is_end_of_stream(const std::error_code& ec);

using kestrum::os_error;

}  // namespace kestrum::ipc
