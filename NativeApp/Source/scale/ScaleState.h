#pragma once

// The scale state shared by the whole process: the receivers of weight
// changes, the last weight, the last command code from the scale and the
// index of the open scale, all under one recursive lock. The library's event
// callback lives here; it touches nothing else. It is process-wide because
// the library's callback carries no pointer of ours to find an object by.
//
// Every function may be called from any thread.

#include "scale/scale_update_receiver.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrl::scale_state {

inline constexpr int32_t k_no_weight_yet = -100;
inline constexpr int32_t k_no_command = -1;

// The callback handed to the library. Kind 1 stores a command code; the two
// values that are not weights reset the command to 0; a weight that differs
// from the last one is stored, also while there are no receivers, and passed
// to the receivers there are.
// Receivers are called in the order they were added, outside the lock, and
// only while they are still registered.
void on_scale_event(intptr_t kind, int32_t value);

int32_t last_weight();
void set_last_weight(int32_t tenths_of_ounces);
// The last command code, which becomes -1.
int32_t take_command();
int32_t scale_index();
void set_scale_index(int32_t index);
// The name of the scale that is open, empty while none is (a status view
// reads it from its own thread).
std::string open_scale_name();
void set_open_scale_name(const std::string& name);

// A null receiver is ignored; adding one already present changes nothing.
void add_receiver(scale_update_receiver* receiver);
// Returns once the receiver is out of the list and no other thread is inside
// its on_weight: afterwards it is never called again. Must not be called while
// holding a lock that the receiver's on_weight takes.
void remove_receiver(scale_update_receiver* receiver);
size_t receiver_count();

// Takes and releases the lock once: events that began before have made their
// updates.
void barrier();
// Returns once no other thread runs inside on_scale_event. Called after the
// library was told to stop, before it is unloaded.
void wait_for_callbacks();

// Back to the state of the start: weight -100, command -1, no receivers,
// index -1, no name. The scale interface that goes leaves it so, and the
// next one (a new agent in the same process) starts afresh.
void reset();

}  // namespace qrl::scale_state
