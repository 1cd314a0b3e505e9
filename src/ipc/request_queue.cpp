/*
 * Implements the bounded multi-sender queue on one mutex-guarded QueueShared, which every sender
 * and the receiver hold by shared_ptr. Each sender counts itself in `senders`. A send goes into
 * `items` while there is room and no earlier send is waiting; otherwise it goes into `blocked`,
 * and its completion fires later, when try_receive makes room or close drops it. The receiver's
 * single pending `ready` callback is moved out under the lock and run after unlocking, as are all
 * completions, so a callback may call back into the queue without deadlocking on the mutex.
 */
#include "ipc/request_queue.h"

#include <deque>
#include <mutex>
#include <vector>

namespace kestrum::ipc {
namespace detail {

struct QueueShared {
  QueueShared(std::size_t cap, std::size_t waiting) : capacity(cap), max_waiting(waiting) {}

  std::mutex mutex;
  const std::size_t capacity;
  const std::size_t max_waiting;
  std::deque<IpcRequest> items;
  // Sends that found the queue full, oldest first.
  std::deque<std::pair<IpcRequest, SendCompletion>> blocked;
  // Counts live RequestSender objects; a moved-from sender holds no shared_ and is not counted.
  std::size_t senders = 0;
  // Cleared only by RequestReceiver::close; from then on every send fails at once.
  bool receiver_alive = true;
  // The receiver's one pending wait, or null when there is none. Whoever fires it moves it out
  // first, so it runs at most once.
  std::function<void()> ready;
};

}  // namespace detail

namespace {
Result<void> channel_closed() {
  return fail("channel closed");
}
}  // namespace

RequestSender::RequestSender(std::shared_ptr<detail::QueueShared> shared)
    : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->senders;
}

// Delegates to the private constructor, so the copy is counted as a further sender.
RequestSender::RequestSender(const RequestSender& other) : RequestSender(other.shared_) {}

RequestSender& RequestSender::operator=(const RequestSender& other) {
  if (this != &other) {
    RequestSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Moving hands over the count: the source's shared_ becomes null, so its later release does
// nothing and `senders` stays the same.
RequestSender::RequestSender(RequestSender&& other) noexcept : shared_(std::move(other.shared_)) {}

RequestSender& RequestSender::operator=(RequestSender&& other) noexcept {
  if (this != &other) {
    // Releases the old queue first, which fires that queue's wait if this was its last sender.
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

RequestSender::~RequestSender() {
  release();
}

void RequestSender::release() {
  if (!shared_) return;
  std::function<void()> ready;
  {
    std::lock_guard lock(shared_->mutex);
    // Only the last sender fires the wait, so the receiver wakes and can see that closed() holds.
    if (--shared_->senders == 0) {
      ready = std::move(shared_->ready);
      shared_->ready = nullptr;
    }
  }
  shared_.reset();
  // The last sender gone: a waiting receiver learns the queue is closed.
  if (ready) ready();
}

void RequestSender::send(IpcRequest request, SendCompletion done) const {
  std::function<void()> ready;
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->receiver_alive) {
      // The completion runs after unlocking, so it may call back into the queue.
      lock.unlock();
      done(channel_closed());
      return;
    }
    // Earlier blocked sends keep their place: a new send never overtakes them.
    if (shared_->items.size() >= shared_->capacity || !shared_->blocked.empty()) {
      // With capacity 32 and max_waiting 256, the 33rd pending send waits, and a send that finds
      // 256 already waiting fails with REQUEST_QUEUE_FULL.
      if (shared_->blocked.size() >= shared_->max_waiting) {
        lock.unlock();
        done(fail(std::string(REQUEST_QUEUE_FULL)));
        return;
      }
      // The completion is kept here, not called; it runs later from try_receive or from close.
      shared_->blocked.emplace_back(request, std::move(done));
      return;
    }
    shared_->items.push_back(request);
    // A pending wait fires now that a request is present.
    ready = std::move(shared_->ready);
    shared_->ready = nullptr;
  }
  if (ready) ready();
  done({});
}

RequestReceiver::RequestReceiver(std::shared_ptr<detail::QueueShared> shared)
    : shared_(std::move(shared)) {}

RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

RequestReceiver::~RequestReceiver() {
  close();
}

void RequestReceiver::close() {
  if (!shared_) return;
  std::deque<std::pair<IpcRequest, SendCompletion>> blocked;
  std::function<void()> ready;
  {
    std::lock_guard lock(shared_->mutex);
    // Queued requests are dropped, and each waiting send gets "channel closed". The ready callback
    // is destroyed when this function returns, without being called.
    shared_->receiver_alive = false;
    shared_->items.clear();
    blocked.swap(shared_->blocked);
    ready = std::move(shared_->ready);
    shared_->ready = nullptr;
  }
  shared_.reset();
  for (auto& [request, done] : blocked)
    done(channel_closed());
}

std::optional<IpcRequest> RequestReceiver::try_receive() {
  SendCompletion admitted;
  IpcRequest taken;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty()) return std::nullopt;
    taken = shared_->items.front();
    shared_->items.pop_front();
    // Keeps items at capacity: one request comes out and the oldest blocked send goes in. That
    // send's completion then reports success after unlocking.
    if (!shared_->blocked.empty()) {
      // The room just made goes to the oldest blocked send.
      shared_->items.push_back(shared_->blocked.front().first);
      admitted = std::move(shared_->blocked.front().second);
      shared_->blocked.pop_front();
    }
  }
  if (admitted) admitted({});
  return taken;
}

void RequestReceiver::on_ready(std::function<void()> ready) {
  {
    std::lock_guard lock(shared_->mutex);
    // Waits only when nothing is queued and a sender remains. Otherwise it clears any older wait
    // and calls `ready` at once on this thread.
    if (shared_->items.empty() && shared_->senders > 0) {
      shared_->ready = std::move(ready);
      return;
    }
    shared_->ready = nullptr;
  }
  ready();
}

void RequestReceiver::cancel_wait() {
  std::function<void()> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    // Moved into a local so the callback is destroyed after the lock is released.
    dropped = std::move(shared_->ready);
    shared_->ready = nullptr;
  }
}

bool RequestReceiver::closed() const {
  std::lock_guard lock(shared_->mutex);
  // Both conditions must hold, because requests sent before the last sender left can still be
  // taken.
  return shared_->senders == 0 && shared_->items.empty();
}

std::pair<RequestSender, RequestReceiver> make_request_queue(std::size_t capacity,
                                                             std::size_t max_waiting) {
  // Both ends share one state; the sender's constructor counts it as the first sender.
  auto shared = std::make_shared<detail::QueueShared>(capacity, max_waiting);
  return {RequestSender(shared), RequestReceiver(shared)};
}

}  // namespace kestrum::ipc
