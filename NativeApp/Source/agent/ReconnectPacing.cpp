/*
 * Computes how long to wait before reconnecting. wait_time gives each user a slot from the last
 * two digits of the customer number. reconnect_pacer counts sessions in a row that were shorter
 * than k_short_session, and doubling_pause turns that count into a growing pause.
 */
#include "agent/ReconnectPacing.h"

#include "logging/NativeAppLogging.h"

#include <algorithm>

namespace qrl {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

int64_t wait_time(const std::string& customer_number, int base_seconds, int divisor) {
  const size_t n = customer_number.size();
  // A divisor of 0 or less, or a base below the divisor, gives a unit of 0 and takes the error
  // path instead of dividing by zero below.
  const int unit = divisor > 0 ? base_seconds / divisor : 0;
  if (n < 2 || !is_digit(customer_number[n - 1]) || !is_digit(customer_number[n - 2]) ||
      unit <= 0) {
    const std::string why =
        unit <= 0 ? format_text("invalid base %d or divisor %d", base_seconds, divisor)
                  : format_text("customer number \"%s\" does not end in two digits",
                                customer_number.c_str());
    QRL_ERROR("NativeApp error while computing wait time %s", why.c_str());
    // A negative base gives 0, never a negative wait.
    return static_cast<int64_t>(std::max(base_seconds, 0)) * 1000;
  }
  const int last = customer_number[n - 1] - '0';
  const int second = customer_number[n - 2] - '0';
  // Example: "1047" with base 30 and divisor 10 gives unit 3, so 3 * 7 + 4 % 3 = 22. That is not
  // below 15, so the result is 22000 ms.
  int64_t slot = static_cast<int64_t>(unit) * (last % divisor) + (second % unit);
  // For a base above 10, slots in the lower half move up by half the base. Example: "9900" with
  // base 60 gives slot 0, which becomes 30.
  if (base_seconds > 10 && slot < base_seconds / 2) slot += base_seconds / 2;
  QRL_INFO("timeSlot %ld", static_cast<long>(slot));
  return slot * 1000;
}

std::chrono::milliseconds reconnect_pacer::session_ended(clock::time_point start,
                                                         clock::time_point end) {
  if (end - start >= k_short_session) {
    _short_in_a_row = 0;
    return std::chrono::milliseconds(0);
  }
  // The first short session reconnects at once. Later ones call doubling_pause with 1, 2, 3 and so
  // on, which gives 1 s, 2 s, 4 s.
  if (++_short_in_a_row == 1) return std::chrono::milliseconds(0);
  return doubling_pause(_short_in_a_row - 1, k_first_pause, k_longest_pause);
}

std::chrono::milliseconds doubling_pause(int retry, std::chrono::milliseconds first,
                                         std::chrono::milliseconds longest) {
  std::chrono::milliseconds pause = first;
  // Retry 1 gives first, and retry r gives first times 2^(r-1). The loop stops doubling once
  // longest is reached, and the result is capped at longest.
  for (int i = 1; i < retry && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

}  // namespace qrl
