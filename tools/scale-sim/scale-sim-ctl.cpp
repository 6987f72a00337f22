// scale-sim-ctl: sends commands to a running simulated scale library over its
// control socket and prints the answers.
//
//   scale-sim-ctl [--socket PATH] COMMAND [ARGUMENT...]   one command
//   scale-sim-ctl [--socket PATH] < script                one command a line
//                                                         (blank and # lines skipped)
//
// The socket defaults to $SCALE_SIM_CONTROL. Exit status: 0 when every answer
// began with "ok", 1 when one was an error, 2 when the library could not be
// reached.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int connect_to(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one line and reads the one-line answer; false when the link failed.
bool exchange(int fd, const std::string& line, std::string& answer) {
  const std::string request = line + "\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  answer.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    answer += c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* variable = std::getenv("SCALE_SIM_CONTROL");
  std::string path = variable != nullptr ? variable : "";
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--socket") == 0) {
    path = argv[2];
    first = 3;
  }
  const int fd = connect_to(path);
  if (fd < 0) {
    std::fprintf(stderr, "scale-sim-ctl: cannot reach the scale library at \"%s\": %s\n",
                 path.c_str(), std::strerror(errno));
    return 2;
  }
  std::string line;
  for (int i = first; i < argc; ++i) line += (i > first ? " " : "") + std::string(argv[i]);
  int result = 0;
  std::string answer;
  auto run = [&](const std::string& command) {
    if (!exchange(fd, command, answer)) {
      std::fprintf(stderr, "scale-sim-ctl: the scale library closed the link\n");
      result = 2;
      return false;
    }
    std::cout << answer << std::endl;
    if (answer.compare(0, 2, "ok") != 0 && result == 0) result = 1;
    return true;
  };
  if (first < argc) {
    run(line);
  } else {
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
      if (!run(line)) break;
    }
  }
  close(fd);
  return result;
}
