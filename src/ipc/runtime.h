// The asynchronous runtime: an I/O context run by a pool of worker threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"

namespace asio {
class io_context;
}

namespace kestrum::ipc {

class Runtime {
 public:
  // A runtime with `threads` workers; 0 means one per logical processor.
  static Result<std::unique_ptr<Runtime>> create(unsigned threads = 0);

  // Shuts down (see shutdown()).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The I/O context the workers run.
  asio::io_context& context() { return *context_; }

  // Runs `fn` on a worker thread, detached.
  void post(std::function<void()> fn);

  // Registers a hook that shutdown() runs first, to cancel a long-lived task
  // so that it ends at its current wait.
  void on_shutdown(std::function<void()> cancel);

  // Cancels the registered tasks, lets the workers finish what is queued
  // (briefly), stops them and destroys every task still waiting. Idempotent.
  void shutdown();

 private:
  Runtime();
  void worker();

  std::unique_ptr<asio::io_context> context_;
  struct WorkGuard;
  std::unique_ptr<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> shutdown_hooks_;
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned running_ = 0;
  bool stopped_ = false;
};

}  // namespace kestrum::ipc
