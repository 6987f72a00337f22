#pragma once

// Opens web pages with an open-URL command (the configuration's
// "shell.open_url_command", default xdg-open), started without a shell and without the agent's
// descriptors or blocked signals, its input closed so that a
// browser cannot take the agent's standard input, in a session of its own so
// that Ctrl+C on the agent's terminal does not end the browser. Most openers
// hand the page to a running browser and end at once; one that runs the
// browser itself is left running (and reaped later) instead of holding the
// caller.
//
// Threads: one caller at a time. open blocks for at most 2 s.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qrl::shell {

class UrlOpener {
 public:
  UrlOpener() = default;
  ~UrlOpener() { reap(); }
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;

  // False when the command could not be started or ended with a non-zero
  // status within 2 s (logged); the caller tells the user where the page is.
  bool open(const std::string& url, const std::string& command);

 private:
  // Collects the openers that have ended since.
  void reap();

  std::vector<pid_t> _openers;  // open-URL commands still running
};

}  // namespace qrl::shell
