#pragma once

// Gives the memory of a batch of prints back once printing pauses: `used()`
// after each print; `release` runs on a thread of its own when no print has
// followed for `pause`. The thread starts with the first print.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qrl {

class IdleMemoryRelease {
 public:
  IdleMemoryRelease(std::chrono::milliseconds pause, std::function<void()> release);
  ~IdleMemoryRelease();  // without releasing what is pending
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;

  void used();

 private:
  void run();

  using clock = std::chrono::steady_clock;
  const std::chrono::milliseconds _pause;
  const std::function<void()> _release;
  std::mutex _mutex;
  std::condition_variable _changed;
  clock::time_point _due;
  bool _pending = false;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace qrl
