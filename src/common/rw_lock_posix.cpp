/*
 * Implements RwLock on POSIX by forwarding each shared and exclusive lock and unlock call to a
 * std::shared_mutex held on the heap behind state_.
 */
#include <shared_mutex>

#include "common/rw_lock.h"

namespace kestrum {

struct RwLock::State {
  std::shared_mutex mutex;
};

RwLock::RwLock() : state_(std::make_unique<State>()) {}
RwLock::~RwLock() = default;
void RwLock::lock_shared() {
  state_->mutex.lock_shared();
}
void RwLock::unlock_shared() {
  state_->mutex.unlock_shared();
}
void RwLock::lock() {
  state_->mutex.lock();
}
void RwLock::unlock() {
  state_->mutex.unlock();
}

}  // namespace kestrum
