#include "shell/Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <iostream>

namespace qrl::shell {
namespace {

using clock_type = std::chrono::steady_clock;

// Echo is off while it lives; the previous mode comes back even when the
// wait ends by a signal. Input typed ahead is kept (TCSANOW, not TCSAFLUSH):
// a password typed right after its prompt must not vanish.
class echo_off {
 public:
  explicit echo_off(int fd) : _fd(fd) {
    if (tcgetattr(_fd, &_saved) != 0) return;
    termios quiet = _saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    _active = tcsetattr(_fd, TCSANOW, &quiet) == 0;
  }
  ~echo_off() {
    if (_active) tcsetattr(_fd, TCSANOW, &_saved);
  }
  // After a stop and a continue (Ctrl+Z, fg) the shell has put its own mode
  // back, echo included.
  void again() const {
    termios now{};
    if (_active && tcgetattr(_fd, &now) == 0 && (now.c_lflag & ECHO) != 0) {
      now.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(_fd, TCSANOW, &now);
    }
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int _fd;
  termios _saved{};
  bool _active = false;
};

int remaining_ms(clock_type::time_point deadline, int timeout_ms) {
  if (timeout_ms < 0) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Terminal::Terminal(int input_fd, const Wakeup& wakeup, std::function<bool()> stop)
    : _fd(input_fd), _is_terminal(isatty(input_fd) == 1), _wakeup(wakeup), _stop(std::move(stop)) {}

Terminal::result Terminal::ask(const std::string& prompt, bool echo, std::string& line,
                               int timeout_ms) {
  std::lock_guard<std::mutex> lock(_mutex);
  return ask_locked(prompt, echo, line, timeout_ms);
}

Terminal::result Terminal::try_ask(const std::string& prompt, bool echo, std::string& line,
                                   int timeout_ms) {
  std::unique_lock<std::mutex> lock(_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return busy;
  return ask_locked(prompt, echo, line, timeout_ms);
}

Terminal::result Terminal::ask_locked(const std::string& prompt, bool echo, std::string& line,
                                      int timeout_ms) {
  if (echo || !_is_terminal) {
    if (_is_terminal) std::cout << prompt << std::flush;
    return read_line(line, timeout_ms);
  }
  result outcome;
  {
    // Off before the prompt shows, so that nothing typed after it is echoed.
    echo_off quiet(_fd);
    std::cout << prompt << std::flush;
    outcome = read_line(line, timeout_ms, [&quiet] { quiet.again(); });
  }
  std::cout << "\n" << std::flush;  // the unechoed line end
  return outcome;
}

void Terminal::discard_typed_ahead() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_is_terminal) return;
  tcflush(_fd, TCIFLUSH);
  _pending.clear();
}

bool Terminal::take_line(std::string& line) {
  const size_t end = _pending.find('\n');
  if (end == std::string::npos) {
    if (!_at_end || _pending.empty()) return false;
    line.swap(_pending);  // a last line without its line end
    _pending.clear();
    return true;
  }
  line = _pending.substr(0, end);
  _pending.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

Terminal::result Terminal::read_line(std::string& line, int timeout_ms,
                                     const std::function<void()>& on_wakeup) {
  const clock_type::time_point deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (!take_line(line)) {
    if (_at_end) return end_of_input;
    if (_stop()) return stopped;
    pollfd entries[2] = {{_fd, POLLIN, 0}, {_wakeup.fd(), POLLIN, 0}};
    const int ready = poll(entries, 2, remaining_ms(deadline, timeout_ms));
    if (ready < 0 && errno != EINTR) return end_of_input;
    if (ready == 0) return timed_out;
    if (entries[1].revents != 0) {
      _wakeup.drain();
      if (on_wakeup) on_wakeup();
    }
    if (entries[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t count = read(_fd, buffer, sizeof buffer);
    if (count > 0)
      _pending.append(buffer, static_cast<size_t>(count));
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
      _at_end = true;
  }
  return answered;
}

}  // namespace qrl::shell
