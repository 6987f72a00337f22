#pragma once

// Process-wide flags, written by one thread and polled by another: the
// application sets them, the session's loops poll them.

#include <atomic>

namespace qrl {

extern std::atomic<bool> stop_requested;   // the server expired the session
extern std::atomic<bool> session_running;  // copy of running for the request loop
extern std::atomic<bool> connect_running;  // copy of running for connect attempts

}  // namespace qrl
