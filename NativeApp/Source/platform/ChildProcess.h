#pragma once

// Starting helper programs (the printing helper, the browser opener, the
// installer opener) cleanly: without a shell, in a session of their own, with
// an empty signal mask and with no descriptor of the agent other than 0 to 2
// (no WebSocket, no log file).

#include <sys/types.h>

#include <string>
#include <vector>

namespace qrl::platform {

struct child_program {
  // argv[0] is the program; without a "/" it is searched in PATH.
  std::vector<std::string> argv;
  int stdin_fd = -1;            // given to the child as its input; -1: /dev/null
  bool stdout_to_null = false;  // otherwise the agent's own standard output
  // "NAME=value" entries; null: the agent's environment.
  const std::vector<std::string>* environment = nullptr;
};

// The child's process id, or -1 with the reason in `failure`.
pid_t start_child(const child_program& program, std::string& failure);

// Waits for the child to end: its exit status, or -1 when a signal ended it.
int wait_child(pid_t child);

}  // namespace qrl::platform
