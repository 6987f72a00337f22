#pragma once

// Wakes the headless front end's UI thread: a non-blocking pipe written by
// other threads and by the handler of SIGINT and SIGTERM, read by the UI
// thread, which then looks at what changed (flags set before the write).

#include <csignal>

namespace qrl::shell {

class Wakeup {
 public:
  Wakeup();  // throws Poco::SystemException when no pipe can be made
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  int fd() const { return _fds[0]; }         // the end to wait on
  int notify_fd() const { return _fds[1]; }  // the end notify writes to
  // Any thread, and signal handlers.
  void notify() const;
  // Empties the pipe; once a quit is requested it stays readable.
  void drain() const;
  // Blocks until notified (no time limit), then drains.
  void wait() const;

 private:
  int _fds[2] = {-1, -1};
};

// While it lives, SIGINT and SIGTERM set quit_requested() and notify the
// wakeup instead of ending the process, and SIGCONT (after Ctrl+Z) notifies
// it too; the previous handlers come back at its end. One at a time.
class QuitSignals {
 public:
  explicit QuitSignals(const Wakeup& wakeup);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  static bool quit_requested();

 private:
  struct sigaction _old_interrupt {};
  struct sigaction _old_terminate {};
  struct sigaction _old_continue {};
};

}  // namespace qrl::shell
