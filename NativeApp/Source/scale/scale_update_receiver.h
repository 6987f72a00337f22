#pragma once

#include <cstdint>

namespace qrl {

// Receives every new weight the scale reports. on_weight runs on the scale
// library's thread, outside the scale lock; it may add or remove receivers.
// An exception it throws is logged and goes no further.
class scale_update_receiver {
 public:
  virtual void on_weight(int32_t tenths_of_ounces) = 0;
  virtual ~scale_update_receiver() = default;
};

}  // namespace qrl
