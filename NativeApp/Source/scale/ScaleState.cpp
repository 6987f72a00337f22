#include "scale/ScaleState.h"

#include "logging/NativeAppLogging.h"
#include "scale/ScaleLibrary.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qrl::scale_state {

namespace {

// One weight being handed to the receivers: lives on the stack of the
// library's thread and is linked into the state while it runs, so that
// removing a receiver and closing the scale can wait for it.
struct delivery {
  std::thread::id thread = std::this_thread::get_id();
  scale_update_receiver* calling = nullptr;
  delivery* next = nullptr;
};

struct shared_state {
  std::recursive_mutex lock;
  std::condition_variable_any changed;  // a delivery ended or left a receiver
  std::vector<scale_update_receiver*> receivers;
  int32_t last_weight = k_no_weight_yet;
  int32_t command = k_no_command;
  int32_t scale_index = -1;
  std::string open_scale_name;
  delivery* deliveries = nullptr;
};

using guard = std::lock_guard<std::recursive_mutex>;

// Never destroyed: a library thread may still deliver while the process exits.
shared_state& state() {
  static shared_state* const instance = new shared_state;
  return *instance;
}

bool registered(const shared_state& s, scale_update_receiver* receiver) {
  return std::find(s.receivers.begin(), s.receivers.end(), receiver) != s.receivers.end();
}

// Whether a delivery on another thread is running (inside receiver, when one
// is given).
bool delivering_elsewhere(const shared_state& s, const scale_update_receiver* receiver) {
  const auto self = std::this_thread::get_id();
  for (const delivery* d = s.deliveries; d != nullptr; d = d->next) {
    if (d->thread != self && (receiver == nullptr || d->calling == receiver)) return true;
  }
  return false;
}

void unlink(shared_state& s, delivery& done) {
  for (delivery** link = &s.deliveries; *link != nullptr; link = &(*link)->next) {
    if (*link == &done) {
      *link = done.next;
      break;
    }
  }
  s.changed.notify_all();
}

void call_receiver(scale_update_receiver* receiver, int32_t weight) {
  try {
    receiver->on_weight(weight);
  } catch (const std::exception& e) {
    QRL_ERROR("A scale update receiver failed: %s", e.what());
  } catch (...) {
    QRL_ERROR("A scale update receiver failed");
  }
}

// Calls receiver unless it was removed since the event began.
void deliver(shared_state& s, delivery& self, scale_update_receiver* receiver, int32_t weight) {
  {
    guard g(s.lock);
    if (!registered(s, receiver)) return;
    self.calling = receiver;
  }
  call_receiver(receiver, weight);
  guard g(s.lock);
  self.calling = nullptr;
  s.changed.notify_all();
}

}  // namespace

void on_scale_event(intptr_t kind, int32_t value) {
  shared_state& s = state();
  delivery self;
  std::vector<scale_update_receiver*> receivers;
  {
    guard g(s.lock);
    if (kind == k_scale_event_command) {
      s.command = value;
      return;
    }
    if (value == k_scale_not_a_weight || value == k_scale_no_value) {
      s.command = 0;
      return;
    }
    // Kept even while nobody listens (between two sessions, say): the next
    // session announces the scale's current weight, not an old one.
    if (value == s.last_weight) return;
    s.last_weight = value;
    if (s.receivers.empty()) return;
    receivers = s.receivers;
    self.next = s.deliveries;
    s.deliveries = &self;
  }
  for (scale_update_receiver* receiver : receivers) deliver(s, self, receiver, value);
  guard g(s.lock);
  unlink(s, self);
}

int32_t last_weight() {
  guard g(state().lock);
  return state().last_weight;
}

void set_last_weight(int32_t tenths_of_ounces) {
  guard g(state().lock);
  state().last_weight = tenths_of_ounces;
}

int32_t take_command() {
  guard g(state().lock);
  return std::exchange(state().command, k_no_command);
}

int32_t scale_index() {
  guard g(state().lock);
  return state().scale_index;
}

void set_scale_index(int32_t index) {
  guard g(state().lock);
  state().scale_index = index;
}

std::string open_scale_name() {
  guard g(state().lock);
  return state().open_scale_name;
}

void set_open_scale_name(const std::string& name) {
  guard g(state().lock);
  state().open_scale_name = name;
}

void add_receiver(scale_update_receiver* receiver) {
  if (receiver == nullptr) return;
  shared_state& s = state();
  guard g(s.lock);
  if (!registered(s, receiver)) s.receivers.push_back(receiver);
}

void remove_receiver(scale_update_receiver* receiver) {
  if (receiver == nullptr) return;
  shared_state& s = state();
  std::unique_lock<std::recursive_mutex> lock(s.lock);
  auto found = std::find(s.receivers.begin(), s.receivers.end(), receiver);
  if (found != s.receivers.end()) s.receivers.erase(found);
  s.changed.wait(lock, [&] { return !delivering_elsewhere(s, receiver); });
}

size_t receiver_count() {
  guard g(state().lock);
  return state().receivers.size();
}

void barrier() {
  guard g(state().lock);
}

void wait_for_callbacks() {
  shared_state& s = state();
  std::unique_lock<std::recursive_mutex> lock(s.lock);
  s.changed.wait(lock, [&] { return !delivering_elsewhere(s, nullptr); });
}

void reset() {
  shared_state& s = state();
  guard g(s.lock);
  s.receivers.clear();
  s.last_weight = k_no_weight_yet;
  s.command = k_no_command;
  s.scale_index = -1;
  s.open_scale_name.clear();
}

}  // namespace qrl::scale_state
