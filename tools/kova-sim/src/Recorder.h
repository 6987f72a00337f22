#pragma once

// Everything the simulator sees and does, in arrival order: frames in both
// directions, HTTP requests, WebSocket connections and performed actions.
// Thread-safe; handlers add, the control interface lists and waits.

#include "Json.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kovasim {

// Selects records: of one kind ("frame", "request", "connection", "action";
// empty = all), with a sequence number above since, whose members (dotted
// paths allowed) equal the given texts.
struct Filter {
  std::string kind;
  long long since = 0;
  std::map<std::string, std::string> match;

  // Reads "kind", "since" and the object "match" of a control request;
  // plain query parameters other than those become match entries.
  static Filter from_json(const JObject& request);
  bool accepts(const JObject& record) const;
};

class Recorder {
 public:
  // Stamps the record with "seq", "kind", "time" (ISO 8601) and "time_us"
  // (microseconds since the epoch), stores it and wakes the waiters.
  // Returns its sequence number. The record must not change afterwards.
  long long add(const std::string& kind, JObject record);

  JArray list(const Filter& filter) const;

  // Waits until count records pass the filter or timeout_ms passes; returns
  // those found (fewer than count on time-out).
  JArray wait(const Filter& filter, std::size_t count, long timeout_ms);

  // Sequence number of the newest record (0 when none).
  long long last_seq() const;

  // Forgets every record; sequence numbers keep growing.
  void clear();

  // Ends all waits at once (shutdown).
  void release_waiters();

 private:
  std::vector<JObject> select(const Filter& filter) const;

  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<JObject> _records;
  long long _seq = 0;
  bool _released = false;
};

}  // namespace kovasim
