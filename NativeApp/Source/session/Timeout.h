#pragma once

#include <Poco/Timespan.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace qrl {

// A named, switchable time-out. Its values are atomic: the sending threads
// restart it while the receiving thread tests it.
class Timeout {
 public:
  explicit Timeout(std::string name);
  Timeout(std::string name, Poco::Timespan interval);

  void set_enabled(bool flag);
  void set_interval(Poco::Timespan interval);
  void set_minutes(int64_t n) { set_interval(Poco::Timespan(n * 60 * 1000000)); }
  void set_seconds(int64_t n) { set_interval(Poco::Timespan(n * 1000000)); }
  void set_milliseconds(int64_t n) { set_interval(Poco::Timespan(n * 1000)); }
  void set_microseconds(int64_t n) { set_interval(Poco::Timespan(n)); }
  void reset();
  Poco::Timespan elapsed() const;
  bool expired() const;
  // Microseconds until expiry; -1 when it can never expire.
  int64_t remaining() const;

  bool enabled() const { return _enabled; }
  Poco::Timespan interval() const { return Poco::Timespan(_interval.load()); }

 private:
  std::atomic<int64_t> _interval{0};
  std::atomic<int64_t> _start{0};
  std::atomic<bool> _enabled{false};
  std::string _name;
};

// The ping time-out for the server's interval and multiplier: their product
// cut to whole seconds, 0 (none) for a negative or non-finite one, at most a day.
int64_t ping_timeout_seconds(int64_t interval, double multiplier);

}  // namespace qrl
