// The agent link: one long-lived task that keeps a connection to the agent,
// writes the tray's requests and mirrors the agent's status and policy into
// the shared cells, reconnecting after a fixed delay whenever it ends.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"
#include "ipc/line_framer.h"
#include "ipc/link_state.h"
#include "ipc/runtime.h"

namespace kestrum::ipc {

inline constexpr std::chrono::seconds RECONNECT_DELAY{2};
inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

// The link's fixed limits; the program uses these, tests and the soak
// script pass smaller ones.
struct LinkOptions {
  // The wait between the end of one attempt and the next.
  std::chrono::milliseconds reconnect_delay = RECONNECT_DELAY;
  // The longest line read from the agent (line feed not counted).
  std::size_t max_line_length = MAX_LINE_LENGTH;
};

// The link loop: connect, serve, record the end, wait the reconnect delay,
// again; forever, until cancelled (which ends it silently at its current
// wait).
asio::awaitable<void> run_agent_link(LinkEnd end, std::string endpoint, LinkOptions options = {});

// One connection, from opening the endpoint to its end: success when the
// agent ends the stream, an error in every other case.
asio::awaitable<Result<void>> serve_connection(const LinkCells& cells, RequestReceiver& requests,
                                               std::string endpoint, LinkOptions options = {});

// Starts run_agent_link detached on the runtime; the runtime's shutdown ends
// it. `endpoint` is the agent's endpoint (tests pass their own).
void spawn_agent_link(Runtime& runtime, LinkEnd end, std::string endpoint,
                      LinkOptions options = {});

}  // namespace kestrum::ipc
