#pragma once

// The control channel of the simulated scale library: a UNIX stream socket on
// which each line received is handed to a handler and answered with the line
// it returns. Each connection is served on its own thread, so one client may
// wait for an event to be delivered while another asks for the state.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scale_sim {

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& line)>;

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on path (a stale socket there is replaced). True when listening,
  // also when it already was; false with a reason in error.
  bool start(const std::string& path, Handler handler, std::string& error);
  // Stops listening, ends every connection, waits for their threads and
  // removes the socket. A handler still running must return by itself.
  void stop();

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(Client* client);
  void reap_finished();

  std::mutex _mutex;
  int _listen = -1;
  int _wake[2] = {-1, -1};
  std::string _path;
  Handler _handler;
  std::thread _acceptor;
  std::vector<std::unique_ptr<Client>> _clients;
};

}  // namespace scale_sim
