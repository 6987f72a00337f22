/*
 * Keeps the simulator's records in one list under a mutex and answers filtered queries on it. add
 * stamps and appends a record, then signals the condition variable. list collects the matching
 * records once. wait re-runs the same filter on each signal until enough records match, the
 * deadline passes or release_waiters is called. Filter decides matches by kind, sequence number
 * and member texts.
 */
#include "Recorder.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <chrono>

namespace kovasim {

Filter Filter::from_json(const JObject& request) {
  Filter filter;
  filter.kind = text_of(request, "kind");
  // A missing "since" counts as 0, and sequence numbers start at 1, so every record passes that
  // test.
  filter.since = int_of(request, "since", 0);
  if (has(request, "match")) {
    JObject match = request->getObject("match");
    // Throws when "match" is present but is not an object; each of its values is compared as text.
    if (!match) throw Poco::DataFormatException("\"match\" must be an object");
    for (const auto& member : *match) filter.match[member.first] = to_text(member.second);
  }
  return filter;
}

bool Filter::accepts(const JObject& record) const {
  if (int_of(record, "seq", 0) <= since) return false;
  if (!kind.empty() && text_of(record, "kind") != kind) return false;
  for (const auto& [path, expected] : match) {
    Poco::Dynamic::Var value = value_at(record, path);
    // A path missing from the record never matches, not even an expected empty text.
    if (value.isEmpty() || to_text(value) != expected) return false;
  }
  return true;
}

long long Recorder::add(const std::string& kind, JObject record) {
  Poco::Timestamp now;
  // Frame records bring their own time; all others are stamped with the time of this call.
  if (record->has("time_us")) now = Poco::Timestamp(record->getValue<long long>("time_us"));
  std::lock_guard<std::mutex> lock(_mutex);
  // Numbering under the lock keeps seq in list order, so "since" reliably means "after this
  // record".
  record->set("seq", ++_seq);
  record->set("kind", kind);
  record->set("time",
              Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::ISO8601_FRAC_FORMAT));
  record->set("time_us", static_cast<long long>(now.epochMicroseconds()));
  _records.push_back(record);
  _changed.notify_all();
  return _seq;
}

// Called only with _mutex already held, by list and by wait.
std::vector<JObject> Recorder::select(const Filter& filter) const {
  std::vector<JObject> found;
  for (const auto& record : _records) {
    if (filter.accepts(record)) found.push_back(record);
  }
  return found;
}

static JArray to_array(const std::vector<JObject>& records, std::size_t limit) {
  JArray array = new Poco::JSON::Array;
  for (std::size_t i = 0; i < records.size() && i < limit; ++i) array->add(records[i]);
  return array;
}

JArray Recorder::list(const Filter& filter) const {
  std::lock_guard<std::mutex> lock(_mutex);
  return to_array(select(filter), SIZE_MAX);
}

JArray Recorder::wait(const Filter& filter, std::size_t count, long timeout_ms) {
  std::unique_lock<std::mutex> lock(_mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<JObject> found = select(filter);
  // The deadline is fixed once, so spurious or unrelated wake-ups do not extend the wait, and each
  // wake-up rescans the whole list. After release_waiters the loop body never runs, so later waits
  // return at once with whatever already matches.
  while (found.size() < count && !_released) {
    if (_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
    found = select(filter);
  }
  // Extra matches are cut off: count 2 with 5 matching records returns the first 2.
  return to_array(found, count);
}

long long Recorder::last_seq() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _seq;
}

void Recorder::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  // _seq is left alone, so sequence numbers stay unique across a clear.
  _records.clear();
}

void Recorder::release_waiters() {
  std::lock_guard<std::mutex> lock(_mutex);
  _released = true;
  _changed.notify_all();
}

}  // namespace kovasim
