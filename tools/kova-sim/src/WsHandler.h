#pragma once

// Accepts the WebSocket upgrade at /ws (the query string is recorded, not
// judged), records the connection's opening and end, and serves it with a
// WsSession on the server's thread.

#include "SimState.h"

#include <Poco/Net/HTTPRequestHandler.h>

namespace kovasim {

class WsHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit WsHandler(SimState& state) : _state(state) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

 private:
  SimState& _state;
};

}  // namespace kovasim
