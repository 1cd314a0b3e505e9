/*
 * Runs posted tasks on a pool of threads, all calling run() on one asio io_context that a work
 * guard keeps open until shutdown. The counter running_ and the condition idle_ let shutdown wait
 * for the workers to return. stopped_ turns later posts and repeated shutdowns into no-ops.
 * Shutdown runs the registered cancel hooks first, drops the guard, waits up to two seconds for
 * the workers, then stops the context and joins every thread.
 */
#include "ipc/runtime.h"

#include "common/stdio_mode.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kestrum::ipc {

struct Runtime::WorkGuard {
  explicit WorkGuard(asio::io_context& ctx) : guard(asio::make_work_guard(ctx)) {}
  // Keeps run() from returning while the context has no work; resetting it lets idle workers
  // return.
  asio::executor_work_guard<asio::io_context::executor_type> guard;
};

namespace {

[[noreturn]] void panic(const char* what) {
  if (stream_is_open(stderr)) {
    std::fprintf(stderr, "thread 'kestrum-runtime-worker' panicked: %s\n", what);
    std::fflush(stderr);
  }
  // _Exit ends the process at once, without running atexit handlers or destructors.
  std::_Exit(101);
}

}  // namespace

Runtime::Runtime() : context_(std::make_unique<asio::io_context>()) {}

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned threads) {
  // Zero asks for one thread per hardware thread, and at least one when hardware_concurrency
  // reports 0.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->work_ = std::make_unique<WorkGuard>(*rt->context_);
  try {
    for (unsigned k = 0; k < threads; ++k) {
      {
        std::lock_guard lock(rt->mutex_);
        // Counted before the thread starts, so a worker that returns quickly cannot push running_
        // below zero.
        ++rt->running_;
      }
      // Each worker captures a raw pointer, so the Runtime must outlive it; shutdown's join
      // ensures that.
      rt->threads_.emplace_back([r = rt.get()] { r->worker(); });
    }
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(rt->mutex_);
      rt->running_ -= 1;
    }
    return Error(e.what()).context("Failed to start the asynchronous runtime's worker threads");
  }
  return rt;
}

void Runtime::worker() {
  try {
    context_->run();
  } catch (const std::exception& e) {
    // A task let an exception escape: the process cannot trust its state.
    panic(e.what());
  } catch (...) {
    panic("unknown exception");
  }
  // Reached only when run() returns normally, that is, once the guard is gone and no work is left,
  // or once the context is stopped.
  std::lock_guard lock(mutex_);
  --running_;
  idle_.notify_all();
}

void Runtime::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // After shutdown, posted tasks are dropped without notice.
  if (!stopped_) asio::post(*context_, std::move(fn));
}

void Runtime::on_shutdown(std::function<void()> cancel) {
  std::lock_guard lock(mutex_);
  shutdown_hooks_.push_back(std::move(cancel));
}

void Runtime::shutdown() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    hooks.swap(shutdown_hooks_);
  }
  for (auto& cancel : hooks)
    cancel();
  hooks.clear();  // they hold executors, which must go before the context
  work_.reset();
  {
    // Cancelled tasks unwind in a moment; a worker returns once nothing is
    // left to run. Whatever still waits after that is destroyed below.
    std::unique_lock lock(mutex_);
    // The wait gives up after two seconds; stop() then makes any worker still running return.
    idle_.wait_for(lock, std::chrono::seconds(2), [this] { return running_ == 0; });
  }
  context_->stop();
  for (auto& t : threads_)
    t.join();
  threads_.clear();
  context_.reset();
}

Runtime::~Runtime() {
  shutdown();
}

}  // namespace kestrum::ipc
