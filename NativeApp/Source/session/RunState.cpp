#include "session/RunState.h"

#include <chrono>

namespace qrl {

void RunState::set_running(bool running) {
  _running = running;
  wake();
}

void RunState::request_stop() {
  _stop_requested = true;
  wake();
}

void RunState::wake() {
  // Taken and released so that a pause cannot miss the change between its
  // check and its wait.
  { std::lock_guard<std::mutex> lock(_lock); }
  _changed.notify_all();
}

void RunState::pause(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(_lock);
  _changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                    [this] { return !should_run(); });
}

bool RunState::pause_while_running(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(_lock);
  return !_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return !running(); });
}

}  // namespace qrl
