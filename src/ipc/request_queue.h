// The bounded queue through which the tray hands requests to the link task.
// Many senders, one receiver. Sends that find the queue full wait in arrival
// order, as many as REQUEST_QUEUE_MAX_WAITING; a send beyond them fails with
// "request queue full", and once the receiver is gone every send fails with
// "channel closed".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "ipc/messages.h"

namespace kestrum::ipc {

inline constexpr std::size_t REQUEST_QUEUE_CAPACITY = 32;
// Sends that may wait for room at once: an agent that stops reading holds
// up at most this many requests, never an unbounded list.
inline constexpr std::size_t REQUEST_QUEUE_MAX_WAITING = 256;
// The failure of a send that found the waiting list full.
inline constexpr std::string_view REQUEST_QUEUE_FULL = "request queue full";

// Runs once per send: success when the request is in the queue, or the error
// "channel closed" or REQUEST_QUEUE_FULL. It runs on the sending thread when there is room, else on
// the thread that makes room or drops the receiver.
using SendCompletion = std::function<void(Result<void>)>;

namespace detail {
struct QueueShared;
}

// A sending end. Copies are further senders of the same queue; the queue
// counts as closed for the receiver when the last one is gone.
class RequestSender {
 public:
  RequestSender(const RequestSender& other);
  RequestSender& operator=(const RequestSender& other);
  RequestSender(RequestSender&& other) noexcept;
  RequestSender& operator=(RequestSender&& other) noexcept;
  ~RequestSender();

  // Appends `request`, waiting while the queue holds its capacity; `done`
  // reports the outcome (see SendCompletion).
  void send(IpcRequest request, SendCompletion done) const;

 private:
  friend std::pair<RequestSender, class RequestReceiver> make_request_queue(std::size_t,
                                                                            std::size_t);
  explicit RequestSender(std::shared_ptr<detail::QueueShared> shared);
  void release();
  std::shared_ptr<detail::QueueShared> shared_;
};

// The receiving end; dropping it closes the queue for senders.
class RequestReceiver {
 public:
  RequestReceiver(RequestReceiver&& other) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&& other) noexcept;
  RequestReceiver(const RequestReceiver&) = delete;
  RequestReceiver& operator=(const RequestReceiver&) = delete;
  ~RequestReceiver();

  // Takes the oldest request, or nothing when the queue is empty.
  std::optional<IpcRequest> try_receive();

  // Calls `ready` once, as soon as a request is waiting or every sender is
  // gone (at once if that is already so). Waiting takes nothing out of the
  // queue, so abandoning a wait can never lose a request. A new call replaces
  // a wait that has not fired.
  void on_ready(std::function<void()> ready);

  // Forgets a wait that has not fired; its callback is destroyed, not called.
  void cancel_wait();

  // True when every sender is gone and nothing is left to take.
  bool closed() const;

 private:
  friend std::pair<RequestSender, RequestReceiver> make_request_queue(std::size_t, std::size_t);
  explicit RequestReceiver(std::shared_ptr<detail::QueueShared> shared);
  void close();
  std::shared_ptr<detail::QueueShared> shared_;
};

// A new empty queue.
std::pair<RequestSender, RequestReceiver> make_request_queue(
    std::size_t capacity = REQUEST_QUEUE_CAPACITY,
    std::size_t max_waiting = REQUEST_QUEUE_MAX_WAITING);

}  // namespace kestrum::ipc
