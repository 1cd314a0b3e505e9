// A reader-writer lock: many readers or one writer.
#pragma once

#include <memory>

namespace kestrum {

// The platform's own reader-writer lock (a slim reader/writer lock on
// Windows, where the pthreads emulation's read-write lock has let a reader in
// beside a writer; std::shared_mutex elsewhere).
class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Holds a read lock for its scope.
class ReadGuard {
 public:
  explicit ReadGuard(RwLock& lock) : lock_(lock) { lock_.lock_shared(); }
  ~ReadGuard() { lock_.unlock_shared(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  RwLock& lock_;
};

// Holds the write lock for its scope.
class WriteGuard {
 public:
  explicit WriteGuard(RwLock& lock) : lock_(lock) { lock_.lock(); }
  ~WriteGuard() { lock_.unlock(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  RwLock& lock_;
};

}  // namespace kestrum
