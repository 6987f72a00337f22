#pragma once

// A port on 127.0.0.1 where nothing listens until open() is called; from
// then on each connection to it is relayed byte for byte to a target port.
// Stands for a service that cannot be reached at first and comes back at
// the same address (the agent's TLS runs end to end through it).
//
// Threads: construct, open and destroy on one thread; the relaying runs on
// threads of its own, ended by the destructor.

#include <memory>

namespace qrl::testing {

class LoopbackRelay {
 public:
  LoopbackRelay();  // chooses a port that was free a moment ago
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  int port() const { return _port; }
  // Listens on port() and relays to target_port. Throws Poco::Exception when
  // the port cannot be taken.
  void open(int target_port);

 private:
  struct State;
  int _port = 0;
  std::unique_ptr<State> _state;
};

}  // namespace qrl::testing
