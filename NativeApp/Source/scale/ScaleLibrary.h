#pragma once

// What the agent relies on in the maker's scale library: its file name, the
// event callback it calls and the status values of our wrappers around it.

#include <cstdint>

namespace qrl {

// The stem of the scale library's file; the platform adds its suffix.
inline constexpr const char* kScaleLibraryStem = "zavAroRarozEzo";

// Called by the library on its own threads: kind 1 carries a command code
// from the scale (a button), any other kind the current weight in tenths of
// an ounce, or one of the two values that are not weights.
using scale_event_callback = void (*)(intptr_t kind, int32_t value);

inline constexpr intptr_t k_scale_event_command = 1;
inline constexpr int32_t k_scale_not_a_weight = 0x40000000;
inline constexpr int32_t k_scale_no_value = -1;  // 0xFFFFFFFF

// Results of the wrapper operations; any other value is the library's own
// status, passed on unchanged.
enum rozudi_status : int32_t {
  rozudi_ok = 0,
  rozudi_index_out_of_range = 6,
  rozudi_not_bound = 7,  // also: the library threw
  rozudi_not_found = 8,  // library or scale not found, or not bindable
  rozudi_cannot_zero = 14,
};

// Capability bits of a scale.
enum scale_capability : uint32_t {
  scale_can_zero = 1,
  scale_can_read_on_demand = 2,
};

}  // namespace qrl
