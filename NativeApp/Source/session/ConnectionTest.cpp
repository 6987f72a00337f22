#include "session/Connection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qrl {
namespace {

TEST(PingTimeout, ServerValuesStayBetweenNoneAndADay) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    int64_t interval;
    double multiplier;
    int64_t seconds;
  } cases[] = {
      {30, 2, 60},       {30, 1.5, 45},         {7, 1.5, 10},      {0, 2, 0},
      {30, 0, 0},        {-30, 2, 0},           {30, -1, 0},       {30, 1e300, 86400},
      {30, infinity, 0}, {30, std::nan(""), 0}, {86400, 2, 86400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ping_timeout_seconds(c.interval, c.multiplier), c.seconds)
        << c.interval << " x " << c.multiplier;
}

}  // namespace
}  // namespace qrl
