#include "LoopbackRelay.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qrl::testing {

// Lives behind a pointer so that threads can hold a stable address to it. It exists only after
// open().
struct LoopbackRelay::State {
  Poco::Net::ServerSocket listener;
  int target_port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;  // guards the two below
  std::vector<Poco::Net::StreamSocket> sockets;
  std::vector<std::thread> pumps;

  // Copies one direction until either side ends, then ends the other's
  // sending half so that the peer sees the close.
  static void pump(Poco::Net::StreamSocket from, Poco::Net::StreamSocket to) {
    // Runs until a receive returns 0 (peer closed) or an error. Any receive or send exception also
    // ends the loop, and the inner loop resends until all n bytes are written.
    char buffer[16384];
    try {
      while (true) {
        const int n = from.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) break;
        for (int sent = 0; sent < n;) sent += to.sendBytes(buffer + sent, n - sent);
      }
    } catch (const Poco::Exception&) {
    }
    try {
      to.shutdownSend();
    } catch (const Poco::Exception&) {
    }
  }

  void accept_loop() {
    while (!stopping) {
      try {
        // The poll times out after 0.1 s, so a stop request is noticed within about that long even
        // when no client arrives.
        if (!listener.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
        Poco::Net::StreamSocket client = listener.acceptConnection();
        // If the target refuses, the exception is caught and the accepted client is dropped when
        // it leaves scope, so the client sees the connection close.
        Poco::Net::StreamSocket server(Poco::Net::SocketAddress("127.0.0.1", target_port));
        std::lock_guard<std::mutex> lock(mutex);
        // Poco sockets are handles sharing one underlying socket, so these copies let the
        // destructor shut down the same connections the pumps use.
        sockets.push_back(client);
        sockets.push_back(server);
        pumps.emplace_back(pump, client, server);
        pumps.emplace_back(pump, server, client);
      } catch (const Poco::Exception&) {
      }
    }
  }
};

LoopbackRelay::LoopbackRelay() {
  // The probe is closed when the constructor returns, freeing the port for open(). Another process
  // could take it in the meantime.
  Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
  _port = probe.address().port();
}

LoopbackRelay::~LoopbackRelay() {
  if (!_state) return;
  _state->stopping = true;
  // The acceptor is joined before the lock is taken, so no new pumps are added while the sockets
  // are shut down.
  _state->acceptor.join();
  std::lock_guard<std::mutex> lock(_state->mutex);
  for (Poco::Net::StreamSocket& socket : _state->sockets) {
    try {
      socket.shutdown();
    } catch (const Poco::Exception&) {
    }
  }
  for (std::thread& pump : _state->pumps) pump.join();
}

void LoopbackRelay::open(int target_port) {
  auto state = std::make_unique<State>();
  state->target_port = target_port;
  // The second argument asks for address reuse, so the port can be rebound right after the probe
  // released it.
  state->listener.bind(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
                       true);
  state->listener.listen();
  // _state is set before the thread starts, so the raw pointer the thread captures stays valid
  // until the destructor joins it.
  _state = std::move(state);
  _state->acceptor = std::thread([state = _state.get()] { state->accept_loop(); });
}

}  // namespace qrl::testing
