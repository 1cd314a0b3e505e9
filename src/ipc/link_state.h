// What the agent link and the tray share: three cells (link state, agent
// status, tray policy) and the request queue. The link task is the only
// writer of the cells and the only reader of the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "common/rw_lock.h"
#include "ipc/messages.h"
#include "ipc/request_queue.h"

namespace kestrum::ipc {

// Where the link stands with the agent's pipe. Connected means only that the
// pipe is open; whether the agent reaches its server is AgentStatus.connected.
enum class LinkState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// The status shown while no agent has reported: not connected, with the error
// "Not connected to agent". Built afresh on every call.
AgentStatus not_connected_status();

// The policy in force until the agent sends its first one.
TrayPolicy startup_policy();

// One shared value behind a reader-writer lock. A read copies the value out;
// a write holds the lock only to swap the new value in (the old one is
// destroyed after the lock is released). No caller ever holds two cells'
// locks at once, so cells cannot deadlock each other.
template <typename T>
class Cell {
 public:
  // `on_write`, when given, runs after every write, outside the lock.
  explicit Cell(T initial, std::function<void()> on_write = {})
      : value_(std::move(initial)), on_write_(std::move(on_write)) {}

  // A copy of the current value.
  T read() const {
    ReadGuard guard(lock_);
    return value_;
  }

  // Replaces the whole value.
  void write(T value) {
    {
      WriteGuard guard(lock_);
      std::swap(value_, value);
    }
    if (on_write_) on_write_();
  }

 private:
  mutable RwLock lock_;
  T value_;
  const std::function<void()> on_write_;
};

// Copies of the three cells, read one after another (not atomically: a
// snapshot may pair a state with a status from just before or after it).
struct LinkSnapshot {
  LinkState state = LinkState::Disconnected;
  AgentStatus status;
  TrayPolicy policy;
};

// The link task's references to the three cells.
struct LinkCells {
  std::shared_ptr<Cell<LinkState>> state;
  std::shared_ptr<Cell<AgentStatus>> status;
  std::shared_ptr<Cell<TrayPolicy>> policy;
};

// The link task's side: the cells and the receiving end of the queue.
struct LinkEnd {
  LinkCells cells;
  RequestReceiver requests;
};

// The tray's handle on the link.
class AgentLink {
 public:
  // New cells with their initial values and an empty queue of `capacity`
  // requests (at most `max_waiting` sends waiting for room); the LinkEnd
  // goes to the link task. `on_change`, when given, runs (on the link's
  // thread) after every write of any cell, so that the tray can wake and
  // look.
  static std::pair<AgentLink, LinkEnd> create(std::function<void()> on_change = {},
                                              std::size_t capacity = REQUEST_QUEUE_CAPACITY,
                                              std::size_t max_waiting = REQUEST_QUEUE_MAX_WAITING);

  // State, status and policy, read in that order.
  LinkSnapshot snapshot() const;
  // Status and policy, read in that order.
  std::pair<AgentStatus, TrayPolicy> status_and_policy() const;
  // The policy alone.
  TrayPolicy policy() const;

  // Appends `request` to the queue through a clone of the sending end; see
  // RequestSender::send. Fails with "channel closed" once the link is gone.
  void queue_request(IpcRequest request, SendCompletion done) const;

 private:
  AgentLink(std::shared_ptr<Cell<LinkState>> state, std::shared_ptr<Cell<AgentStatus>> status,
            std::shared_ptr<Cell<TrayPolicy>> policy, RequestSender requests);

  std::shared_ptr<Cell<LinkState>> state_;
  std::shared_ptr<Cell<AgentStatus>> status_;
  std::shared_ptr<Cell<TrayPolicy>> policy_;
  RequestSender requests_;
};

}  // namespace kestrum::ipc
