#pragma once

// The thread on which one simulated scale delivers its events, as the maker's
// library does: events are queued from the control channel and handed to the
// agent's callback one at a time, in order, on the pump's own thread.

#include <condition_variable>
#include "ScaleBackend.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace scale_sim {

using scale_library::EventCallback;

struct Event {
  intptr_t kind;
  int32_t value;
};

class EventPump {
 public:
  EventPump() = default;
  ~EventPump();
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Starts a thread that calls callback for each queued event. A thread left
  // over from an earlier stop without waiting is joined first.
  void start(EventCallback callback);
  // Stops delivering; queued events are dropped. With wait, returns once the
  // thread has ended (when called from the thread itself it cannot wait).
  void stop(bool wait);
  // Queues the events and returns once each was delivered or dropped: the
  // number delivered. 0 at once when the pump is not running.
  int deliver(const std::vector<Event>& events);

 private:
  struct Queued {
    Event event;
    uint64_t request;
  };
  struct Progress {
    size_t pending = 0;
    int delivered = 0;
  };

  void run(uint64_t epoch);
  void settle(uint64_t request, bool delivered);
  void end_thread();

  std::mutex _lifecycle;  // start and stop, and _thread
  std::thread _thread;

  std::mutex _mutex;                  // everything below
  std::condition_variable _wake;      // events queued, or stopped
  std::condition_variable _progress;  // an event delivered or dropped
  std::deque<Queued> _queue;
  std::unordered_map<uint64_t, Progress> _requests;
  uint64_t _next_request = 0;
  uint64_t _epoch = 0;
  EventCallback _callback = nullptr;
  bool _running = false;
};

}  // namespace scale_sim
