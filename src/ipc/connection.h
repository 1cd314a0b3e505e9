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

// A failure that repeats unchanged is logged once: the first "Connection
// error: " at WARN, the same error again at DEBUG, and once the outcome
// changes (the pipe opens, another error) one INFO line says how many
// attempts failed the same way in between.
class FailureStreak {
 public:
  // An attempt or a connection ended with `error`.
  void failed(const std::string& error);
  // The pipe opened, or the agent ended the stream: the streak is over.
  void ended();
  // Whether the last outcome was a failure (the next attempt is then
  // logged at DEBUG).
  bool failing() const { return !error_.empty(); }

 private:
  void summarise();
  std::string error_;
  unsigned repeats_ = 0;
};

// The link loop: connect, serve, record the end, wait the reconnect delay,
// again; forever, until cancelled (which ends it silently at its current
// wait). Requests that cannot be sent (made while no pipe was open, or still
// queued when one closed) are dropped with a WARN line each.
asio::awaitable<void> run_agent_link(LinkEnd end, std::string endpoint, LinkOptions options = {});

// One connection, from opening the endpoint to its end: success when the
// agent ends the stream, an error in every other case. `streak`, when
// given, learns that the pipe opened.
asio::awaitable<Result<void>> serve_connection(const LinkCells& cells, RequestReceiver& requests,
                                               std::string endpoint, LinkOptions options = {},
                                               FailureStreak* streak = nullptr);

// Starts run_agent_link detached on the runtime; the runtime's shutdown ends
// it. `endpoint` is the agent's endpoint (tests pass their own).
void spawn_agent_link(Runtime& runtime, LinkEnd end, std::string endpoint,
                      LinkOptions options = {});

}  // namespace kestrum::ipc
