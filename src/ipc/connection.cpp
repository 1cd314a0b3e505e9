#include "ipc/connection.h"

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <optional>
#include <variant>

#include "common/log.h"
#include "ipc/agent_lines.h"
#include "ipc/agent_pipe.h"

namespace kestrum::ipc {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Whether this coroutine has been asked to stop. A cancellation that arrives
// while no operation is pending (one has completed and the coroutine has not
// resumed yet) is only recorded, and the next operation would wait as if
// nothing had happened; so the loops below look at it after every wait.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

Result<void> aborted() {
  return Error("cancelled");
}

// Waits until the queue has a request or has lost its last sender. The wait
// takes nothing out of the queue, so cancelling it (when the connection ends)
// can never lose a request: requests are taken only by try_receive, right
// before they are written.
template <typename Token>
auto async_wait_ready(RequestReceiver& requests, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [&requests](auto handler) {
        using Handler = decltype(handler);
        struct Wait {
          explicit Wait(Handler h) : handler(std::move(h)) {}
          std::atomic<bool> done{false};
          std::optional<Handler> handler;
        };
        auto wait = std::make_shared<Wait>(std::move(handler));
        // Called from a sender's thread or from the cancellation: whichever
        // comes first completes the wait, on the waiter's own executor.
        auto complete = [wait](std::error_code ec) {
          if (wait->done.exchange(true)) return;
          auto executor = asio::get_associated_executor(*wait->handler);
          asio::post(executor, [wait, ec]() mutable {
            auto slot = asio::get_associated_cancellation_slot(*wait->handler);
            if (slot.is_connected()) slot.clear();
            Handler h = std::move(*wait->handler);
            wait->handler.reset();
            std::move(h)(ec);
          });
        };
        auto slot = asio::get_associated_cancellation_slot(*wait->handler);
        if (slot.is_connected()) {
          slot.assign([&requests, complete](asio::cancellation_type) {
            requests.cancel_wait();
            complete(asio::error::operation_aborted);
          });
        }
        requests.on_ready([complete] { complete({}); });
      },
      token);
}

std::string framed(IpcRequest request) {
  std::string line(write_request(request));
  line += '\n';
  return line;
}

// Reads lines until the stream ends or fails, acting on each.
asio::awaitable<Result<void>> read_lines(AgentPipe& pipe, const LinkCells& cells,
                                         std::size_t max_line_length) {
  // Cancellation shows as an aborted operation, not as an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::array<char, READ_BUFFER_SIZE> buffer;
  LineFramer framer(max_line_length,
                    [&cells](std::string_view line) { return handle_agent_line(line, cells); });
  for (;;) {
    if (co_await cancelled()) co_return aborted();
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) {
      if (!is_end_of_stream(ec)) co_return os_error(ec);
      co_return framer.finish();
    }
    if (auto r = framer.feed(std::string_view(buffer.data(), n)); !r) co_return r;
  }
}

// Writes queued requests as they come, in queue order. Once every sender is
// gone it only waits, so the reading side decides when the connection ends.
asio::awaitable<Result<void>> write_requests(AgentPipe& pipe, RequestReceiver& requests) {
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    if (co_await cancelled()) co_return aborted();
    if (auto request = requests.try_receive()) {
      std::string line = framed(*request);
      auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(line), use_tuple);
      if (ec) co_return os_error(ec);
      log::debug(log::kConnection, "Sent request: " + std::string(request_name(*request)));
      continue;
    }
    if (requests.closed()) {
      asio::steady_timer never(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
      co_await never.async_wait(use_tuple);
      co_return Result<void>{};
    }
    auto [ec] = co_await async_wait_ready(requests, use_tuple);
    if (ec) co_return Result<void>{};  // cancelled: the connection is ending
  }
}

// Requests the link cannot send: made while no connection was open, or
// still queued when one ended. Each is dropped with a WARN line naming it,
// never written to a later connection (whose agent may be another one, long
// after the click).
void drop_unsent(RequestReceiver& requests) {
  while (auto request = requests.try_receive()) {
    log::warn(log::kConnection,
              "Not connected to the agent: " + std::string(request_name(*request)) + " not sent");
  }
}

// Waits `delay`, dropping whatever is queued meanwhile as it comes, so that a
// click while the agent is away is answered at once. False when cancelled.
asio::awaitable<bool> wait_between_attempts(asio::steady_timer& delay,
                                            std::chrono::milliseconds span,
                                            RequestReceiver& requests) {
  using namespace asio::experimental::awaitable_operators;
  delay.expires_after(span);
  for (;;) {
    drop_unsent(requests);
    if (requests.closed()) {
      co_await delay.async_wait(use_tuple);
    } else {
      auto outcome = co_await (delay.async_wait(use_tuple) || async_wait_ready(requests, use_tuple));
      // A request came (not a cancellation): drop it, keep waiting.
      if (outcome.index() == 1 && !std::get<0>(std::get<1>(outcome)) && !co_await cancelled()) {
        continue;
      }
    }
    co_return !co_await cancelled();
  }
}

}  // namespace

void FailureStreak::failed(const std::string& error) {
  if (error == error_) {
    ++repeats_;
    log::debug(log::kConnection, "Connection error: " + error);
    return;
  }
  summarise();
  error_ = error;
  log::warn(log::kConnection, "Connection error: " + error);
}

void FailureStreak::ended() {
  summarise();
  error_.clear();
}

void FailureStreak::summarise() {
  if (repeats_ > 0) {
    log::info(log::kConnection,
              "The connection error repeated on " + std::to_string(repeats_) +
                  (repeats_ == 1 ? " more attempt" : " more attempts"));
  }
  repeats_ = 0;
}

asio::awaitable<Result<void>> serve_connection(const LinkCells& cells, RequestReceiver& requests,
                                               std::string endpoint, LinkOptions options,
                                               FailureStreak* streak) {
  auto opened = co_await open_agent_pipe(std::move(endpoint));
  if (!opened) co_return opened.error();
  if (co_await cancelled()) co_return aborted();
  AgentPipe& pipe = *opened;
  // Not a wake: the pipe alone changes nothing the tray shows until the
  // agent's status arrives (a moment later), so the icon goes from grey
  // straight to the agent's state.
  cells.state->write(LinkState::Connected);
  if (streak) streak->ended();
  log::info(log::kConnection, "Connected to agent");
  // Whatever waits in the queue was asked for while no agent was there.
  drop_unsent(requests);

  // The opening requests, not logged: Subscribe, flush, GetStatus, GetPolicy,
  // flush.
  const std::string subscribe = framed(IpcRequest::Subscribe);
  const std::string queries = framed(IpcRequest::GetStatus) + framed(IpcRequest::GetPolicy);
  for (const std::string* chunk : {&subscribe, &queries}) {
    auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(*chunk), use_tuple);
    if (ec) co_return os_error(ec);
    if (co_await cancelled()) co_return aborted();
  }

  // Lines and requests side by side: a read waiting for the agent never holds
  // up a request. Whichever side ends first ends the connection.
  using namespace asio::experimental::awaitable_operators;
  auto outcome =
      co_await (read_lines(pipe, cells, options.max_line_length) || write_requests(pipe, requests));
  co_return std::visit([](Result<void>& r) { return std::move(r); }, outcome);
}

asio::awaitable<void> run_agent_link(LinkEnd end, std::string endpoint, LinkOptions options) {
  // Cancellation (the runtime shutting down) is checked for after each wait,
  // and ends the loop without a log line or a cell write.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer delay(executor);
  FailureStreak streak;
  // Whether the tray was woken for the link's being down since the pipe was
  // last open. The tray starts with its "reconnecting" look, so the first
  // failure is news; a failure after a failure is not.
  bool told_down = false;
  for (;;) {
    // Not a wake: an attempt changes nothing the tray shows (it keeps the
    // grey look while the agent is away, and its start-up look until the
    // first outcome).
    end.cells.state->write(LinkState::Connecting);
    log::write(streak.failing() ? log::Level::Debug : log::Level::Info, log::kConnection,
               "Connecting to agent at " + endpoint);
    Result<void> result =
        co_await serve_connection(end.cells, end.requests, endpoint, options, &streak);
    if (co_await cancelled()) co_return;
    const bool was_open = end.cells.state->read() == LinkState::Connected;
    if (result) {
      log::info(log::kConnection, "Disconnected from agent");
    } else {
      streak.failed(result.error().message());
    }
    drop_unsent(end.requests);
    // State and status together, then one wake: the tray never sees the
    // closed pipe beside the last agent's status.
    end.cells.state->write(LinkState::Disconnected);
    const bool status_reset = end.cells.status->write(not_connected_status());
    if (was_open) told_down = false;
    if (!told_down || status_reset) end.cells.changed();
    told_down = true;
    if (!co_await wait_between_attempts(delay, options.reconnect_delay, end.requests)) co_return;
  }
}

void spawn_agent_link(Runtime& runtime, LinkEnd end, std::string endpoint, LinkOptions options) {
  auto strand = asio::make_strand(runtime.context());
  auto stop = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(strand, run_agent_link(std::move(end), std::move(endpoint), options),
                 asio::bind_cancellation_slot(stop->slot(), [stop](std::exception_ptr e) {
                   if (e) std::rethrow_exception(e);
                 }));
  runtime.on_shutdown([strand, stop] {
    asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
  });
}

}  // namespace kestrum::ipc
