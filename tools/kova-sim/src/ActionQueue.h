#pragma once

// Actions waiting for a WebSocket connection, and which connections are
// open. An action without "conn" goes to the newest open connection, or to
// the next one when none is open; one with "conn" only to that connection.
// Thread-safe: the control interface pushes, connection threads take.

#include "Json.h"

#include <deque>
#include <mutex>
#include <vector>

namespace kovasim {

class ActionQueue {
 public:
  // Stamps the action with a new "id" and queues it; returns the id.
  long long push(JObject action);

  // Registers a new connection, which becomes the newest; returns its id.
  int open_connection();
  void close_connection(int id);
  JArray open_connections() const;

  // The next action for connection id, removed from the queue; null when
  // none is due for it.
  JObject take(int id);

  JArray pending() const;
  void clear();

 private:
  bool due_for(const JObject& action, int id) const;

  mutable std::mutex _mutex;
  std::deque<JObject> _pending;
  std::vector<int> _open;
  int _last_connection = 0;
  long long _last_action = 0;
};

}  // namespace kovasim
