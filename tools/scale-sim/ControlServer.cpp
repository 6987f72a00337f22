/*
 * Runs a line-based request and answer service on a UNIX stream socket. start binds and listens,
 * then spawns an acceptor thread that polls both the listening socket and a wake pipe. Each
 * accepted connection gets a Client record and its own serve thread, which splits input on
 * newlines, passes each line to the handler and writes the answer back followed by a newline. stop
 * writes to the pipe to end the acceptor, shuts down each connection so blocked reads return,
 * joins every thread and removes the socket file. _mutex guards _clients and the descriptors, and
 * connections that have ended are reaped on the next accept.
 */
#include "ControlServer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace scale_sim {

namespace {

// send may write only part of the text, so it loops until all bytes are out; an error or a
// zero-byte send gives false.
bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL: a client that went away must not kill the agent with SIGPIPE.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string system_error(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

ControlServer::~ControlServer() {
  stop();
}

bool ControlServer::start(const std::string& path, Handler handler, std::string& error) {
  std::lock_guard<std::mutex> lock(_mutex);
  // A second start while listening keeps the first path and handler and ignores the new ones.
  if (_listen != -1) return true;
  sockaddr_un address{};
  // sun_path must also hold the terminating NUL, hence the >= test.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "socket path empty or too long";
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat status {};
  // Only a socket is removed; any other file at path stays and makes bind fail.
  if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = system_error("socket");
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      pipe2(_wake, O_CLOEXEC) != 0) {
    error = system_error(path.c_str());
    close(fd);
    return false;
  }
  _listen = fd;
  _path = path;
  _handler = std::move(handler);
  _acceptor = std::thread(&ControlServer::accept_loop, this);
  return true;
}

void ControlServer::stop() {
  std::unique_lock<std::mutex> lock(_mutex);
  if (_listen == -1) return;
  const char wake = 'x';
  (void)!write(_wake[1], &wake, 1);
  // The acceptor takes _mutex after each accept, so joining it with the lock held could deadlock.
  lock.unlock();
  _acceptor.join();
  lock.lock();
  std::vector<std::unique_ptr<Client>> clients = std::move(_clients);
  _clients.clear();
  // shutdown makes each blocked read in serve return 0 while the descriptor stays open until its
  // thread is joined.
  for (auto& client : clients) shutdown(client->fd, SHUT_RDWR);
  lock.unlock();
  for (auto& client : clients) {
    client->thread.join();
    close(client->fd);
  }
  lock.lock();
  close(_listen);
  close(_wake[0]);
  close(_wake[1]);
  unlink(_path.c_str());
  _listen = _wake[0] = _wake[1] = -1;
}

void ControlServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{_listen, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so stop wins over a pending connection.
    if (fds[1].revents != 0) return;
    const int fd = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(_mutex);
    // Ended connections are joined here, under the lock, before a new one is added.
    reap_finished();
    _clients.push_back(std::make_unique<Client>());
    Client* client = _clients.back().get();
    client->fd = fd;
    client->thread = std::thread(&ControlServer::serve, this, client);
  }
}

// Joins the threads of connections that have ended; called with _mutex held.
void ControlServer::reap_finished() {
  for (auto it = _clients.begin(); it != _clients.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      close((*it)->fd);
      it = _clients.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlServer::serve(Client* client) {
  std::string pending;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(client->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A trailing carriage return is dropped, so CRLF lines reach the handler like LF lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The handler runs on this thread without _mutex, so several connections may call it at
      // once.
      if (!send_all(client->fd, _handler(line) + "\n")) {
        client->done = true;
        return;
      }
    }
  }
  client->done = true;
}

}  // namespace scale_sim
