#pragma once

// The plain-HTTP control server's request handling: JSON in, JSON out,
// routed through the table of ControlApi.h; /download/<name> serves the
// registered files here too (for clients that cannot trust the test CA).

#include "SimState.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace kovasim {

class ControlHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit ControlHandler(SimState& state) : _state(state) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

 private:
  SimState& _state;
};

class ControlRouter : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit ControlRouter(SimState& state) : _state(state) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;

 private:
  SimState& _state;
};

}  // namespace kovasim
