#include <windows.h>

#include "common/rw_lock.h"

namespace kestrum {

// SRWLOCK needs no clean-up and is never moved once initialised, hence the
// heap state.
struct RwLock::State {
  SRWLOCK lock = SRWLOCK_INIT;
};

RwLock::RwLock() : state_(std::make_unique<State>()) {}
RwLock::~RwLock() = default;
void RwLock::lock_shared() {
  AcquireSRWLockShared(&state_->lock);
}
void RwLock::unlock_shared() {
  ReleaseSRWLockShared(&state_->lock);
}
void RwLock::lock() {
  AcquireSRWLockExclusive(&state_->lock);
}
void RwLock::unlock() {
  ReleaseSRWLockExclusive(&state_->lock);
}

}  // namespace kestrum
