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
  explicit Cell(T initial) : value_(std::move(initial)) {}

  // A copy of the current value.
  T read() const {
    ReadGuard guard(lock_);
    return value_;
  }

  // Replaces the whole value; true when it differs from the one before.
  bool write(T value) {
    bool changed;
    {
      WriteGuard guard(lock_);
      changed = !(value_ == value);
      std::swap(value_, value);
    }
    return changed;
  }

 private:
  mutable RwLock lock_;
  T value_;
};

// Copies of the three cells, read one after another (not atomically: a
// snapshot may pair a state with a status from just before or after it).
struct LinkSnapshot {
  LinkState state = LinkState::Disconnected;
  AgentStatus status;
  TrayPolicy policy;
};

// The link task's references to the three cells, and the tray's wake.
struct LinkCells {
  std::shared_ptr<Cell<LinkState>> state;
  std::shared_ptr<Cell<AgentStatus>> status;
  std::shared_ptr<Cell<TrayPolicy>> policy;
  // Tells the tray to look at the cells again (see AgentLink::create).
  std::function<void()> wake;

  // Wakes the tray, if it asked to be.
  void changed() const {
    if (wake) wake();
  }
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
  // goes to the link task. `wake`, when given, runs (on the link's thread)
  // whenever the link changed the cells in a way the tray may show: an
  // agent's status or policy that differs from the one stored, the end of a
  // connection, the first failed attempt after one. It does not run for
  // the start of an attempt or the opening of the pipe, which change
  // nothing the tray shows until the agent says something (so the icon
  // does not flip while the agent is away).
  static std::pair<AgentLink, LinkEnd> create(std::function<void()> wake = {},
                                              std::size_t capacity = REQUEST_QUEUE_CAPACITY,
                                              std::size_t max_waiting = REQUEST_QUEUE_MAX_WAITING);

  // State, status and policy, read in that order.
  LinkSnapshot snapshot() const;
  // Status and policy, read in that order.
  std::pair<AgentStatus, TrayPolicy> status_and_policy() const;
  // The policy alone.
  TrayPolicy policy() const;
  // The link state alone.
  LinkState link_state() const;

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
