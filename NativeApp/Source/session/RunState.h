#pragma once

// Whether the agent's run goes on. The sign-in's thread starts and stops it,
// the server can end it (an expired session), and the run's loops and pauses
// poll it. Any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qrl {

class RunState {
 public:
  // Wakes every pause under way.
  void set_running(bool running);
  bool running() const { return _running.load(); }

  // The server expired the session: the run ends once the session does.
  void request_stop();
  void clear_stop_request() { _stop_requested = false; }
  bool stop_requested() const { return _stop_requested.load(); }
  bool should_run() const { return running() && !stop_requested(); }

  // Waits up to `milliseconds`, ending early once the run should stop, so
  // quitting never waits out a minute's pause.
  void pause(int64_t milliseconds);
  // Waits up to `milliseconds` unless running is or goes off: false when it
  // did (a sign-out or an exit while waiting).
  bool pause_while_running(int64_t milliseconds);

 private:
  void wake();

  std::atomic<bool> _running{false};
  std::atomic<bool> _stop_requested{false};
  std::mutex _lock;
  std::condition_variable _changed;
};

}  // namespace qrl
