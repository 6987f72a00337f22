#include "shell/Wakeup.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace qrl::shell {
namespace {

volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_wake_fd = -1;

void on_quit_signal(int) {
  const int saved = errno;
  g_quit = 1;
  const char byte = 'q';
  if (g_wake_fd >= 0) (void)!write(g_wake_fd, &byte, 1);
  errno = saved;
}

// A continue after a stop: the waiting question puts its terminal mode back.
void on_continue_signal(int) {
  const int saved = errno;
  const char byte = 'c';
  if (g_wake_fd >= 0) (void)!write(g_wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

Wakeup::Wakeup() {
  if (pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Poco::SystemException("pipe2", errno);
}

Wakeup::~Wakeup() {
  close(_fds[0]);
  close(_fds[1]);
}

void Wakeup::notify() const {
  const char byte = 'w';
  // A full pipe already holds a wake-up: nothing is lost.
  (void)!write(_fds[1], &byte, 1);
}

void Wakeup::drain() const {
  char buffer[64];
  while (read(_fds[0], buffer, sizeof buffer) > 0) {
  }
  // A quit stays visible to every thread that waits here, not only to the
  // one that happened to read the signal's byte.
  if (g_quit != 0) notify();
}

void Wakeup::wait() const {
  pollfd entry{_fds[0], POLLIN, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  drain();
}

QuitSignals::QuitSignals(const Wakeup& wakeup) {
  g_quit = 0;
  g_wake_fd = wakeup.notify_fd();
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &_old_interrupt);
  sigaction(SIGTERM, &action, &_old_terminate);
  action.sa_handler = on_continue_signal;
  sigaction(SIGCONT, &action, &_old_continue);
}

QuitSignals::~QuitSignals() {
  sigaction(SIGINT, &_old_interrupt, nullptr);
  sigaction(SIGTERM, &_old_terminate, nullptr);
  sigaction(SIGCONT, &_old_continue, nullptr);
  g_wake_fd = -1;
}

bool QuitSignals::quit_requested() {
  return g_quit != 0;
}

}  // namespace qrl::shell
