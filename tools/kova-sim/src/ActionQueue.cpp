/*
 * Keeps pending actions in arrival order and open connection ids in opening order, both under one
 * mutex. Action and connection ids count up from 1, and each connection thread takes the first
 * queued action addressed to it.
 */
#include "ActionQueue.h"

#include <algorithm>

namespace kovasim {

long long ActionQueue::push(JObject action) {
  std::lock_guard<std::mutex> lock(_mutex);
  action->set("id", ++_last_action);
  _pending.push_back(action);
  return _last_action;
}

int ActionQueue::open_connection() {
  std::lock_guard<std::mutex> lock(_mutex);
  _open.push_back(++_last_connection);
  return _last_connection;
}

void ActionQueue::close_connection(int id) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Connection ids are never reused, so an action aimed at a closed id stays queued until clear.
  _open.erase(std::remove(_open.begin(), _open.end(), id), _open.end());
}

JArray ActionQueue::open_connections() const {
  std::lock_guard<std::mutex> lock(_mutex);
  JArray array = new Poco::JSON::Array;
  for (int id : _open) array->add(id);
  return array;
}

// Runs with _mutex already held by take. Connection ids start at 1, so an absent or 0 "conn" means
// untargeted. With open connections [1, 3], only 3 takes such an action, while an action with
// "conn" 1 waits for connection 1.
bool ActionQueue::due_for(const JObject& action, int id) const {
  long long target = int_of(action, "conn", 0);
  if (target != 0) return target == id;
  return !_open.empty() && _open.back() == id;
}

JObject ActionQueue::take(int id) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    if (due_for(*it, id)) {
      JObject action = *it;
      _pending.erase(it);
      return action;
    }
  }
  return nullptr;
}

JArray ActionQueue::pending() const {
  std::lock_guard<std::mutex> lock(_mutex);
  JArray array = new Poco::JSON::Array;
  for (const auto& action : _pending) array->add(action);
  return array;
}

void ActionQueue::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _pending.clear();
}

}  // namespace kovasim
