/*
 * Runs a simulated agent endpoint on a private io_context thread. Each public call spawns a
 * coroutine on that context and blocks the caller on a future until it finishes or its deadline
 * runs out. The listener, the connection and the buffer of unread bytes are touched from inside
 * those coroutines, from handlers posted to that context, or after the thread has been joined.
 * Calls go listen, then accept, then reads, sends and hang_up; each accept clears bytes left over
 * from the previous connection.
 */
#include "test_agent.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <future>

#if defined(_WIN32)
#include <process.h>
#define KESTRUM_GETPID _getpid
#else
#include <unistd.h>
#define KESTRUM_GETPID getpid
#endif

namespace kestrum::test {

std::string unique_endpoint() {
  // The process id keeps names apart between test processes and the counter keeps them apart
  // within one, e.g. kestrum-test-4242-0 and then kestrum-test-4242-1.
  static std::atomic<int> counter{0};
  std::string tag =
      "kestrum-test-" + std::to_string(KESTRUM_GETPID()) + "-" + std::to_string(counter++);
#if defined(_WIN32)
  return R"(\\.\pipe\)" + tag;
#else
  return "/tmp/" + tag + ".sock";
#endif
}

TestAgent::TestAgent(std::string endpoint, agent_sim::PipeOwner owner)
    : endpoint_(std::move(endpoint)), owner_(std::move(owner)) {
  // The work guard keeps run() from returning while no operation is queued; the destructor resets
  // it before stopping.
  work_.emplace(asio::make_work_guard(context_));
  thread_ = std::thread([this] { context_.run(); });
}

TestAgent::~TestAgent() {
  // These posted resets close the listener and pipe on the context thread; if stop() wins before
  // the handler runs, the resets after join do the same once no thread is running.
  asio::post(context_, [this] {
    connection_.reset();
    listener_.reset();
  });
  work_.reset();
  context_.stop();
  thread_.join();
  connection_.reset();
  listener_.reset();
}

template <typename F>
auto TestAgent::run(F&& f, std::chrono::milliseconds deadline) {
  auto future = asio::co_spawn(context_, std::forward<F>(f), asio::use_future);
  using T = decltype(future.get());
  // An empty optional means the deadline passed; callers turn it into false or an empty string.
  if (future.wait_for(deadline) != std::future_status::ready) {
    // Abandon the operation: closing the connection ends a pending read.
    asio::post(context_, [this] { connection_.reset(); });
    return std::optional<T>();
  }
  return std::optional<T>(future.get());
}

bool TestAgent::listen() {
  auto done = run(
      [this]() -> asio::awaitable<bool> {
        auto listener = agent_sim::AgentListener::open(context_.get_executor(), endpoint_, owner_);
        if (!listener) co_return false;
        listener_ = std::move(*listener);
        co_return true;
      },
      10s);
  return done && *done;
}

void TestAgent::stop_listening() {
  run(
      [this]() -> asio::awaitable<bool> {
        if (listener_) listener_->close();
        listener_.reset();
        co_return true;
      },
      10s);
}

bool TestAgent::accept(std::chrono::milliseconds deadline) {
  auto done = run(
      [this]() -> asio::awaitable<bool> {
        if (!listener_) co_return false;
        auto pipe = co_await listener_->accept();
        if (!pipe) co_return false;
        connection_ = std::make_unique<ipc::AgentPipe>(std::move(*pipe));
        unread_.clear();
        co_return true;
      },
      deadline);
  return done && *done;
}

std::string TestAgent::read_lines(int count, std::chrono::milliseconds deadline) {
  auto done = run(
      [this, count]() -> asio::awaitable<std::string> {
        auto cut = [&]() -> std::size_t {
          int seen = 0;
          for (std::size_t k = 0; k < unread_.size(); ++k) {
            // Returns the index just past the count-th line feed, or 0 while there are too few;
            // e.g. "a\nb\nc" with count 2 gives 4, so "a\nb\n" is returned.
            if (unread_[k] == '\n' && ++seen == count) return k + 1;
          }
          return 0;
        };
        std::size_t end = 0;
        while ((end = cut()) == 0 && connection_) {
          char buffer[4096];
          auto [ec, n] = co_await connection_->async_read_some(
              asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
          // An error or the end of the stream stops reading, and whatever is buffered is then
          // returned.
          if (ec) break;
          unread_.append(buffer, n);
        }
        // Short of the count, every byte received so far is handed out and the buffer is emptied.
        if (end == 0) end = unread_.size();
        std::string out = unread_.substr(0, end);
        unread_.erase(0, end);
        co_return out;
      },
      deadline);
  return done ? *done : std::string();
}

bool TestAgent::send(const std::string& bytes) {
  auto done = run(
      [this, bytes]() -> asio::awaitable<bool> {
        if (!connection_) co_return false;
        auto [ec, n] = co_await asio::async_write(
            *connection_, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        co_return !ec;
      },
      10s);
  return done && *done;
}

void TestAgent::hang_up(bool disconnect_first) {
  run(
      [this, disconnect_first]() -> asio::awaitable<bool> {
        if (disconnect_first && connection_) agent_sim::disconnect(*connection_);
        connection_.reset();
        co_return true;
      },
      10s);
}

}  // namespace kestrum::test
