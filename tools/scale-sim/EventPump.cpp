/*
 * Queues events from deliver and hands them, one at a time and in order, to the callback on a
 * single pump thread, while each deliver call blocks until its own events are settled. Every
 * deliver gets a request id whose Progress counts events still pending and those delivered; settle
 * updates it and wakes waiters. _epoch grows on each start, so a thread left from an earlier start
 * exits instead of competing. _lifecycle serializes start and stop apart from _mutex, so joining
 * never happens with _mutex held.
 */
#include "EventPump.h"

namespace scale_sim {

EventPump::~EventPump() {
  stop(true);
}

void EventPump::start(EventCallback callback) {
  std::lock_guard<std::mutex> life(_lifecycle);
  end_thread();
  std::lock_guard<std::mutex> lock(_mutex);
  _callback = callback;
  _running = true;
  _thread = std::thread(&EventPump::run, this, ++_epoch);
}

void EventPump::stop(bool wait) {
  std::lock_guard<std::mutex> life(_lifecycle);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _running = false;
    while (!_queue.empty()) {
      // Dropped events are settled as undelivered, so every deliver waiting on them wakes and
      // returns its count.
      settle(_queue.front().request, false);
      _queue.pop_front();
    }
    _wake.notify_all();
  }
  if (wait) end_thread();
}

void EventPump::end_thread() {
  if (!_thread.joinable()) return;
  if (_thread.get_id() == std::this_thread::get_id()) {
    _thread.detach();  // closed from inside the callback: the thread ends by itself
  } else {
    _thread.join();
  }
}

int EventPump::deliver(const std::vector<Event>& events) {
  std::unique_lock<std::mutex> lock(_mutex);
  if (!_running || events.empty()) return 0;
  const uint64_t request = ++_next_request;
  _requests[request].pending = events.size();
  for (const Event& event : events) _queue.push_back({event, request});
  _wake.notify_all();
  // The wake condition is re-checked under _mutex, so a settle that happens before waiting is not
  // missed.
  _progress.wait(lock, [&] { return _requests[request].pending == 0; });
  const int delivered = _requests[request].delivered;
  _requests.erase(request);
  return delivered;
}

void EventPump::settle(uint64_t request, bool delivered) {
  auto found = _requests.find(request);
  if (found == _requests.end()) return;
  --found->second.pending;
  if (delivered) ++found->second.delivered;
  _progress.notify_all();
}

void EventPump::run(uint64_t epoch) {
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _wake.wait(lock, [&] { return !_running || _epoch != epoch || !_queue.empty(); });
    if (!_running || _epoch != epoch) return;
    // The event and callback are copied because the callback runs without _mutex, letting it call
    // deliver or stop.
    const Queued next = _queue.front();
    _queue.pop_front();
    const EventCallback callback = _callback;
    lock.unlock();
    callback(next.event.kind, next.event.value);
    lock.lock();
    settle(next.request, true);
  }
}

}  // namespace scale_sim
