/*
 * Runs and queries a per-user control channel over a UNIX stream socket. The constructor binds the
 * socket under a 0177 umask and starts one thread that loops in serve(), accepting clients one at
 * a time. For each client, answer() checks the peer's uid, reads one newline-ended word, matches
 * it to a control_request through control_word, and writes the handler's text before serve closes
 * the connection. The destructor wakes that thread through the stop pipe, joins it, then closes
 * and unlinks the socket. ask_running_agent is the client side: it sends the word and a newline,
 * then collects bytes until the server closes.
 */
#include "shell/AgentControl.h"

#include "logging/NativeAppLogging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qrl::shell {
namespace {

// A request line is one short word: anything longer is no client of ours.
constexpr size_t k_longest_request = 64;
// Each byte of a request must arrive within this time, so a silent client cannot hold the single
// serving thread.
constexpr int k_request_timeout_ms = 5000;

// Fills address with the NUL-terminated path. A path as long as sun_path or longer leaves no room
// for the terminator, so problem is set and false returned.
bool socket_address(const std::string& path, sockaddr_un& address, std::string& problem) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    problem = "the path " + path + " is too long for a socket";
    return false;
  }
  // Copies size() + 1 bytes so the terminator is included.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for fd to become readable (or writable); false after timeout_ms or
// when stop_fd becomes readable first.
bool wait_for(int fd, short events, int timeout_ms, int stop_fd = -1) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // With stop_fd at -1, poll is given a count of 1, so only fds[0] is watched.
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    // A negative timeout_ms waits with no limit. Otherwise the time left is recomputed on each
    // pass, so retries after EINTR do not stretch the total wait.
    if (timeout_ms >= 0 && left <= 0) return false;
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms < 0 ? -1 : int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // The stop signal wins even when fd is ready too, so shutdown is not held up by a waiting
    // client.
    if (stop_fd >= 0 && fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send counts as failure, which keeps the loop from spinning.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

const char* control_word(control_request request) {
  switch (request) {
    case control_request::status:
      return "status";
    case control_request::sign_out:
      return "sign-out";
    case control_request::quit:
      return "quit";
  }
  // Reached only for a value outside the three enumerators; the empty word then matches no
  // request.
  return "";
}

struct ControlServer::State {
  std::string path;
  handler handle;
  int listener = -1;
  // stop[0] is the read end that serve and answer poll; the destructor writes one byte to stop[1].
  int stop[2] = {-1, -1};
  std::thread thread;

  void serve();
  void answer(int client);
};

void ControlServer::State::serve() {
  while (true) {
    // This is the loop's exit: with no timeout, wait_for fails only when the stop pipe becomes
    // readable or poll itself fails.
    if (!wait_for(listener, POLLIN, -1, stop[0])) return;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped rather than ending the server.
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

void ControlServer::State::answer(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A peer whose credentials cannot be read, or whose uid differs from this process's, is refused.
  // It sees the connection closed with no answer.
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
    QRL_WARNING("Control socket: a process of another user (uid %d) was refused", int(peer.uid));
    return;
  }
  std::string line;
  char c = 0;
  // Reads one byte at a time so nothing after the newline is consumed. The line may grow to 65
  // bytes before the loop stops, and a line that long matches no word.
  while (line.size() <= k_longest_request) {
    if (!wait_for(client, POLLIN, k_request_timeout_ms, stop[0])) return;
    const ssize_t n = recv(client, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream ends the line as well, so "status" sent without a newline still matches.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  for (control_request request :
       {control_request::status, control_request::sign_out, control_request::quit}) {
    // The match is exact and case-sensitive: "STATUS" or "status now" falls through to the
    // warning.
    if (line != control_word(request)) continue;
    QRL_NOTICE("Control socket: %s asked by process %d", line.c_str(), int(peer.pid));
    std::string text;
    try {
      text = handle(request);
    } catch (const std::exception& e) {
      // A throwing handler still produces a reply, carrying the exception's message.
      text = std::string("The agent could not answer: ") + e.what() + "\n";
    }
    write_all(client, text);
    return;
  }
  QRL_WARNING("Control socket: an unknown request was ignored");
}

// Every failure path logs and returns with listener still at -1. listening() then reports false
// and the destructor unlinks nothing.
ControlServer::ControlServer(const std::string& path, handler handle)
    : _state(std::make_unique<State>()) {
  _state->path = path;
  _state->handle = std::move(handle);
  sockaddr_un address;
  std::string problem;
  if (!socket_address(path, address, problem)) {
    QRL_WARNING("Control socket unavailable (--status, --sign-out, --quit): %s", problem.c_str());
    return;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || pipe2(_state->stop, O_CLOEXEC) != 0) {
    QRL_WARNING("Control socket unavailable (--status, --sign-out, --quit): %s",
                std::strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  // Left by an agent that ended without removing it; the lock says none runs.
  unlink(path.c_str());
  // A mask of 0177 makes bind create the socket with mode 0600. The old mask is restored at once
  // because umask is process-wide.
  const mode_t old_mask = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old_mask);
  if (!bound || listen(fd, 4) != 0) {
    QRL_WARNING("Control socket %s unavailable (--status, --sign-out, --quit): %s", path.c_str(),
                std::strerror(errno));
    close(fd);
    return;
  }
  _state->listener = fd;
  // The thread holds the raw State pointer; the destructor joins it before _state is freed.
  _state->thread = std::thread([state = _state.get()] { state->serve(); });
}

ControlServer::~ControlServer() {
  if (_state->thread.joinable()) {
    (void)!write(_state->stop[1], "x", 1);
    _state->thread.join();
  }
  if (_state->listener >= 0) {
    close(_state->listener);
    // The path is unlinked only when this server bound it, so a server that failed to start never
    // removes the file.
    unlink(_state->path.c_str());
  }
  for (int fd : _state->stop)
    if (fd >= 0) close(fd);
}

bool ControlServer::listening() const {
  return _state->listener >= 0;
}

std::optional<std::string> ask_running_agent(const std::string& path, control_request request,
                                             int timeout_seconds, std::string& problem) {
  sockaddr_un address;
  if (!socket_address(path, address, problem)) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The message names the path; the integration test checks for it.
    problem = path + ": " + std::strerror(errno);
  } else if (!write_all(fd, std::string(control_word(request)) + "\n")) {
    problem = std::string("the request could not be sent: ") + std::strerror(errno);
  } else {
    std::string text;
    char buffer[4096];
    bool ended = false;
    // Each wait starts a full new timeout, so an answer that keeps arriving can take longer than
    // timeout_seconds in total.
    while (wait_for(fd, POLLIN, timeout_seconds * 1000)) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only an orderly close (recv returning 0) counts as a finished answer. A timeout, an
        // error or an empty reply all report "no answer within".
        ended = n == 0;
        break;
      }
      text.append(buffer, size_t(n));
    }
    if (ended && !text.empty())
      answer = text;
    else
      problem = "no answer within " + std::to_string(timeout_seconds) + " s";
  }
  close(fd);
  return answer;
}

}  // namespace qrl::shell
