#pragma once

// Picks the handler for a request to the service's HTTPS server: the
// WebSocket upgrade at /ws, and the endpoints of ServiceHandlers.h by path.

#include "SimState.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace kovasim {

class ServiceRouter : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit ServiceRouter(SimState& state) : _state(state) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest& request) override;

 private:
  SimState& _state;
};

// True when path is prefix itself or lies below it.
bool path_under(const std::string& path, const std::string& prefix);

}  // namespace kovasim
