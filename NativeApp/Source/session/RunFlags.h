#pragma once

// What an application's run asks of its sessions, written by one thread and
// polled by another: the application owns them and sets them, the session's
// loops poll them.

#include <atomic>

namespace qrl {

struct RunFlags {
  std::atomic<bool> stop_requested{false};   // the server expired the session
  std::atomic<bool> session_running{false};  // copy of running for the request loop
  std::atomic<bool> connect_running{false};  // copy of running for connect attempts
};

}  // namespace qrl
