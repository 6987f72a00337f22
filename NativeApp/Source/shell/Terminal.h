#pragma once

// Questions on the terminal for the headless front end: prompts on standard
// output, answers read line by line from standard input, the password
// without echo. A wait for input ends early when the stop condition becomes
// true (it is looked at whenever the wakeup is notified), so that SIGINT and
// SIGTERM are not held up by a pending question.
//
// Threads: ask() holds the terminal's lock while it waits; try_ask() gives up
// at once when another thread is asking.

#include "shell/Wakeup.h"

#include <functional>
#include <mutex>
#include <string>

namespace qrl::shell {

class Terminal {
 public:
  enum result { answered, end_of_input, stopped, timed_out, busy };

  Terminal(int input_fd, const Wakeup& wakeup, std::function<bool()> stop);

  // Whether standard input is a terminal (not a pipe or a file).
  bool is_terminal() const { return _is_terminal; }
  // Writes prompt (when input is a terminal) and reads one line, without its
  // "\n" or "\r\n". With echo false a terminal does not show the typing.
  // timeout_ms < 0 waits without limit.
  result ask(const std::string& prompt, bool echo, std::string& line, int timeout_ms = -1);
  result try_ask(const std::string& prompt, bool echo, std::string& line, int timeout_ms = -1);
  // Forgets what a terminal's user typed before now (keys pressed while no
  // question was asked must not answer the next one). Lines piped in stay.
  void discard_typed_ahead();

 private:
  result ask_locked(const std::string& prompt, bool echo, std::string& line, int timeout_ms);
  // on_wakeup runs each time the wakeup was notified (a signal, another thread).
  result read_line(std::string& line, int timeout_ms,
                   const std::function<void()>& on_wakeup = nullptr);
  bool take_line(std::string& line);

  int _fd;
  bool _is_terminal;
  const Wakeup& _wakeup;
  std::function<bool()> _stop;
  std::mutex _mutex;
  std::string _pending;  // read but not yet taken
  bool _at_end = false;
};

}  // namespace qrl::shell
