/*
 * Time-outs are measured against a start time in epoch microseconds held in atomics, with an
 * interval in microseconds. A time-out expires only while enabled and with a positive interval.
 * Enabling one that was off restarts it. ping_timeout_seconds clamps the server's ping interval
 * times its multiplier to a range of none up to one day.
 */
#include "session/Timeout.h"

#include "logging/NativeAppLogging.h"

#include <Poco/Timestamp.h>

#include <algorithm>
#include <cmath>

namespace qrl {
namespace {

int64_t now_us() {
  return Poco::Timestamp().epochMicroseconds();
}

}  // namespace

Timeout::Timeout(std::string name) : _name(std::move(name)) {
  set_enabled(false);
}

Timeout::Timeout(std::string name, Poco::Timespan interval) : Timeout(std::move(name)) {
  set_interval(interval);
}

void Timeout::set_enabled(bool flag) {
  QRL_INFO("%s: %s", _name.c_str(), flag ? "enabled" : "disabled");
  // The restart happens only on the change from off to on. Enabling an already enabled time-out
  // keeps its running start.
  if (flag && !_enabled) reset();
  _enabled = flag;
}

void Timeout::set_interval(Poco::Timespan interval) {
  _interval = interval.totalMicroseconds();
  QRL_INFO("%s: interval=%s", _name.c_str(), duration_text(interval.totalMicroseconds()).c_str());
}

void Timeout::reset() {
  _start = now_us();
}

Poco::Timespan Timeout::elapsed() const {
  return Poco::Timespan(now_us() - _start.load());
}

bool Timeout::expired() const {
  // An interval of 0 or less never expires, even while enabled.
  return _enabled && _interval > 0 && elapsed().totalMicroseconds() >= _interval;
}

int64_t Timeout::remaining() const {
  if (!_enabled || _interval <= 0) return -1;
  // The result is clamped at 0: with a 5 s interval and 7 s elapsed it gives 0, not -2 s.
  return std::max<int64_t>(0, _interval - elapsed().totalMicroseconds());
}

int64_t ping_timeout_seconds(int64_t interval, double multiplier) {
  // Whatever the server sends, the time-out stays between none and one day.
  const double seconds = static_cast<double>(interval) * multiplier;
  // Examples: 30 × 2.5 gives 75; 100000 × 1 gives 86400; a NaN or negative product gives 0. The
  // comparison with 86400.0 happens before the conversion, so the cast cannot overflow.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<int64_t>(std::trunc(std::min(seconds, 86400.0)));
}

}  // namespace qrl
