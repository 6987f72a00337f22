#pragma once

// Waits for a socket to become readable, for a deadline, or for another
// thread's wake(), whichever comes first, without spinning.

#include <cstdint>

namespace qrl::platform {

class socket_waiter {
 public:
  enum result { ready, woken, timed_out };

  socket_waiter();
  ~socket_waiter();
  socket_waiter(const socket_waiter&) = delete;
  socket_waiter& operator=(const socket_waiter&) = delete;

  // Readable (or in error) socket: ready. timeout_us < 0 waits without limit.
  result wait(int socket_fd, int64_t timeout_us);
  // Thread-safe; a wake() before wait() makes the next wait return at once.
  void wake();

 private:
  int _event_fd;
};

}  // namespace qrl::platform
