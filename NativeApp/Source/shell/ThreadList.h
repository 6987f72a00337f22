#pragma once

// The background threads a front end starts for the sign-in logic
// (LoginPlatform::run_in_background): started at once, joined at the end.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qrl::shell {

class ThreadList {
 public:
  ThreadList() = default;
  ~ThreadList() { join_all(); }
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;

  // Any thread.
  void start(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(_lock);
    _threads.emplace_back(std::move(job));
  }
  // Waits for every thread started so far.
  void join_all() {
    std::lock_guard<std::mutex> lock(_lock);
    for (std::thread& thread : _threads) thread.join();
    _threads.clear();
  }

 private:
  std::mutex _lock;
  std::vector<std::thread> _threads;
};

}  // namespace qrl::shell
