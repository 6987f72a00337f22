#pragma once

// The thread the desktop's sign-in logic runs on: jobs run one at a time in
// the order posted. It may block (on the network, on the application
// thread, on a dialog's answer) without holding the UI thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qrl::shell::desktop {

class ControllerThread {
 public:
  ControllerThread() : _thread([this] { loop(); }) {}
  ~ControllerThread() { stop(); }
  ControllerThread(const ControllerThread&) = delete;
  ControllerThread& operator=(const ControllerThread&) = delete;

  // Any thread; never blocks.
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(_lock);
    _jobs.push_back(std::move(job));
    _wake.notify_one();
  }
  // Runs the jobs already posted, then ends the thread.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(_lock);
      _stopping = true;
      _wake.notify_one();
    }
    if (_thread.joinable()) _thread.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(_lock);
    while (true) {
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      if (_jobs.empty()) return;
      std::function<void()> job = std::move(_jobs.front());
      _jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex _lock;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace qrl::shell::desktop
