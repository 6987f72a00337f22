/*
 * Decides, without GTK, whether a Wayland or X display can be reached by connecting to the socket
 * that the environment names. wayland_sockets and x_sockets turn WAYLAND_DISPLAY, XDG_RUNTIME_DIR
 * and DISPLAY into candidate sockets; an empty list means none is named, and nullopt means a form
 * they do not parse. display_reachable tries every candidate and takes an unparsed form as
 * reachable. A TCP attempt waits at most k_tcp_timeout_ms per address, while a local socket
 * connects directly.
 */
#include "shell/desktop/DisplayProbe.h"

#include <Poco/NumberParser.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qrl::shell::desktop {
namespace {

// A remote X server (ssh's forwarding) gets this long to accept.
constexpr int k_tcp_timeout_ms = 3000;

// An unset variable and an empty one both give "".
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The socket is made non-blocking so that connect returns at once. On EINPROGRESS it waits for
// writability up to the time-out, and SO_ERROR then gives the outcome. Any other error, or the
// time-out, gives false. The caller closes fd.
bool connect_within(int fd, const sockaddr* address, socklen_t length) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd wait{fd, POLLOUT, 0};
  if (poll(&wait, 1, k_tcp_timeout_ms) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool answers(const DisplaySocket& socket_) {
  if (socket_.kind == DisplaySocket::tcp) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port goes in as a service string. Each address found, such as both IPv4 and IPv6, is
    // tried until one accepts.
    if (getaddrinfo(socket_.where.c_str(), std::to_string(socket_.port).c_str(), &hints, &found) !=
        0)
      return false;
    bool answered = false;
    for (addrinfo* address = found; address && !answered; address = address->ai_next) {
      const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      answered = connect_within(fd, address->ai_addr, address->ai_addrlen);
      close(fd);
    }
    freeaddrinfo(found);
    return answered;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte, which is not part of `where`.
  const size_t offset = socket_.kind == DisplaySocket::abstract ? 1 : 0;
  // Refuses a name that would not fit together with its leading zero (abstract) or its terminating
  // zero (file).
  if (socket_.where.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, socket_.where.data(), socket_.where.size());
  // A file path counts its terminating zero. An abstract name counts exactly its bytes, since such
  // names are compared by length.
  const socklen_t length =
      socklen_t(offsetof(sockaddr_un, sun_path) + offset + socket_.where.size() +
                (socket_.kind == DisplaySocket::file ? 1 : 0));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return answered;
}

}  // namespace

// An absolute name is used as is; a relative one lies in the runtime folder. For example,
// "wayland-0" with "/run/user/1000" gives "/run/user/1000/wayland-0".
std::optional<std::vector<DisplaySocket>> wayland_sockets(const std::string& name,
                                                          const std::string& runtime_folder) {
  if (name.empty()) return std::vector<DisplaySocket>{};
  if (name[0] == '/') return std::vector<DisplaySocket>{{DisplaySocket::file, name}};
  // Without the runtime folder no client finds the socket.
  if (runtime_folder.empty()) return std::vector<DisplaySocket>{};
  return std::vector<DisplaySocket>{{DisplaySocket::file, runtime_folder + "/" + name}};
}

// Reads [host]:number[.screen], taking the last colon. ":1.0" gives host "" and number "1", so it
// tries the abstract name, then the file "/tmp/.X11-unix/X1". "remote:10" gives TCP to remote on
// port 6010.
std::optional<std::vector<DisplaySocket>> x_sockets(const std::string& display) {
  if (display.empty()) return std::vector<DisplaySocket>{};
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = display.substr(0, colon);
  // The number is what lies between that colon and the first '.' after it, or the end of the
  // string.
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  unsigned value = 0;
  // Digits only, and at most 59535, so 6000 + value stays at most 65535.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      !Poco::NumberParser::tryParseUnsigned(number, value) || value > 59535)
    return std::nullopt;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return std::vector<DisplaySocket>{{DisplaySocket::abstract, path}, {DisplaySocket::file, path}};
  }
  // A host with a slash, such as a protocol prefix, is left unparsed.
  if (host.find('/') != std::string::npos) return std::nullopt;  // "tcp/host" and the like
  return std::vector<DisplaySocket>{{DisplaySocket::tcp, host, int(6000 + value)}};
}

bool display_reachable() {
  for (const auto& sockets :
       {wayland_sockets(environment("WAYLAND_DISPLAY"), environment("XDG_RUNTIME_DIR")),
        x_sockets(environment("DISPLAY"))}) {
    // A form that is not parsed here is not taken as a missing display.
    if (!sockets) return true;
    for (const DisplaySocket& socket_ : *sockets)
      if (answers(socket_)) return true;
  }
  // Reached when nothing is named or no candidate socket answers.
  return false;
}

}  // namespace qrl::shell::desktop
