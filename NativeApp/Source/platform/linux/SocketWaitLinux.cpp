/*
 * socket_waiter blocks until a socket is readable, a timeout passes or another thread calls wake.
 * wake adds 1 to an eventfd counter that wait polls beside the socket and drains. If eventfd
 * creation failed, only the socket is polled.
 */
#include "platform/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qrl::platform {

socket_waiter::socket_waiter() : _event_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

socket_waiter::~socket_waiter() {
  if (_event_fd >= 0) ::close(_event_fd);
}

socket_waiter::result socket_waiter::wait(int socket_fd, int64_t timeout_us) {
  pollfd fds[2] = {{socket_fd, POLLIN, 0}, {_event_fd, POLLIN, 0}};
  // Round up: a deadline 0.3 ms away must not become a busy 0 ms poll.
  const int timeout_ms =
      timeout_us < 0 ? -1 : static_cast<int>(std::min<int64_t>((timeout_us + 999) / 1000, 60000));
  int n;
  do {
    n = ::poll(fds, _event_fd >= 0 ? 2 : 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  // A poll error other than EINTR is reported the same as a timeout.
  if (n <= 0) return timed_out;
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    // Reading the counter resets it, so several wakes collapse into one and the next wait does not
    // return at once.
    [[maybe_unused]] ssize_t r = ::read(_event_fd, &count, sizeof count);
    // When the socket is also ready, ready wins over woken.
    if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) return woken;
  }
  return (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ? ready : timed_out;
}

void socket_waiter::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(_event_fd, &one, sizeof one);
}

}  // namespace qrl::platform
