#pragma once

// The running agent's control socket. `quorlin-connect --status`,
// `--sign-out` and `--quit`, started while an agent of this user runs (the
// desktop one or the headless one), ask it over a UNIX stream socket in the
// brand folder beside the instance lock: one request word, one line, and
// the agent's answer, the text to print, until it closes the connection.
// Only the agent holding the lock serves it, and only this user's processes
// are answered (the peer's credentials are checked, the socket is 0600).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qrl::shell {

constexpr const char* control_socket_name = "quorlin-connect.socket";

enum class control_request { status, sign_out, quit };

// The word on the wire ("status", "sign-out", "quit").
const char* control_word(control_request request);

class ControlServer {
 public:
  // Called on the server's own thread, one request at a time; returns the
  // text to send back and may take its time (a sign-out).
  using handler = std::function<std::string(control_request)>;

  // Listens at path (a socket left there by an agent that ended is
  // replaced: the caller holds the lock). When it cannot, the reason is
  // logged and the agent runs without it.
  ControlServer(const std::string& path, handler handle);
  // Stops listening (after the request being answered) and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool listening() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

// Asks the agent listening at path; its answer, or nothing with problem set
// when none answered within timeout_seconds.
std::optional<std::string> ask_running_agent(const std::string& path, control_request request,
                                             int timeout_seconds, std::string& problem);

}  // namespace qrl::shell
