/*
 * Runs the release callback on a worker thread once uses stop for the whole pause. used() pushes
 * the deadline on and starts the worker on first use; the destructor stops the worker without
 * running a release that is still pending.
 */
#include "printing/IdleMemoryRelease.h"

namespace qrl {

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds pause, std::function<void()> release)
    : _pause(pause), _release(std::move(release)) {}

IdleMemoryRelease::~IdleMemoryRelease() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  if (_thread.joinable()) _thread.join();
}

void IdleMemoryRelease::used() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _due = clock::now() + _pause;
    _pending = true;
    // The thread is started under the lock, so two first calls cannot both start one.
    if (!_thread.joinable()) _thread = std::thread([this] { run(); });
  }
  _changed.notify_all();
}

void IdleMemoryRelease::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stopping) {
    if (!_pending) {
      _changed.wait(lock);
    } else if (clock::now() < _due) {
      _changed.wait_until(lock, _due);  // a later used() moves _due on
    } else {
      _pending = false;
      // The lock is dropped while releasing, so used() callers never wait on the callback.
      lock.unlock();
      _release();
      lock.lock();
    }
  }
}

}  // namespace qrl
