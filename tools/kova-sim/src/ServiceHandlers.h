#pragma once

// The HTTPS endpoints of the service. Each handler records the request
// ("request" records: endpoint, method, URI, path, query, header fields,
// body, status answered), computes its own answer, and lets a canned reply
// set through the control interface replace status, body or timing.

#include "SimState.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>

#include <string>

namespace kovasim {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class ServiceHandler : public Poco::Net::HTTPRequestHandler {
 public:
  ServiceHandler(SimState& state, std::string endpoint, std::string server = "https");
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override;

 protected:
  // The endpoint's own answer; it may add members to the request's record.
  virtual Reply answer(Poco::Net::HTTPServerRequest& request, const std::string& body,
                       JObject record) = 0;
  SimState& _state;

 private:
  std::string _endpoint;
  std::string _server;
};

// The request's body. A request that announces neither a length nor
// chunks has none: it is not read until the client closes.
std::string read_body(Poco::Net::HTTPServerRequest& request);

// The "request" record of an HTTP request and its body.
JObject request_record(Poco::Net::HTTPServerRequest& request, const std::string& body);

// The text after prefix + "/" in the request's path ("" when absent).
std::string path_tail(Poco::Net::HTTPServerRequest& request, const std::string& prefix);

Poco::Net::HTTPRequestHandler* make_authorize_handler(SimState& state);
Poco::Net::HTTPRequestHandler* make_offline_handler(SimState& state);
Poco::Net::HTTPRequestHandler* make_webpostage_handler(SimState& state);
Poco::Net::HTTPRequestHandler* make_log_handler(SimState& state);
// The postback is served over HTTPS and, for http postback URLs, on the
// control server in plain HTTP.
Poco::Net::HTTPRequestHandler* make_postback_handler(SimState& state, const std::string& server);
Poco::Net::HTTPRequestHandler* make_download_handler(SimState& state, const std::string& server);
Poco::Net::HTTPRequestHandler* make_page_handler(SimState& state);
Poco::Net::HTTPRequestHandler* make_not_found_handler(SimState& state, const std::string& server);

}  // namespace kovasim
