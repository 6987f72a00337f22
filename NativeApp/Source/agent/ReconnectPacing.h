#pragma once

// When the application tries the server again: the slot of this user after
// a failed attempt, and the pause after sessions that keep ending at once.

#include <chrono>
#include <cstdint>
#include <string>

namespace qrl {

// Milliseconds to wait before the next attempt: a slot spread over the users
// by the last two digits of the customer number. A customer number that does
// not end in two decimal digits (or bad arguments) logs "NativeApp error while
// computing wait time %s" and gives base_seconds * 1000.
int64_t wait_time(const std::string& customer_number, int base_seconds, int divisor);

// The pause before the n-th retry (from 1) of a series that starts at first
// and doubles up to longest.
std::chrono::milliseconds doubling_pause(int retry, std::chrono::milliseconds first,
                                         std::chrono::milliseconds longest);

// Paces automatic reconnects when sessions keep ending soon after they
// start (a server that accepts the session and drops the link at once): the
// first such end reconnects at once, the next ones after 1, 2, 4 ... s, at
// most a minute; a session that lasted brings back immediate reconnects.
class reconnect_pacer {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds k_short_session{10000};
  static constexpr std::chrono::milliseconds k_first_pause{1000};
  static constexpr std::chrono::milliseconds k_longest_pause{60000};

  // The pause before reconnecting after a session that ran from start to end.
  std::chrono::milliseconds session_ended(clock::time_point start, clock::time_point end);

 private:
  int _short_in_a_row = 0;
};

}  // namespace qrl
