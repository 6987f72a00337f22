/*
 * Serves the control server. The router sends download and postback paths to the service's
 * handlers and everything else to ControlHandler. ControlHandler matches path and method against
 * the control table, runs the operation on the merged body and query input, and writes its JSON
 * answer or an error object.
 */
#include "ControlHandler.h"

#include "ControlApi.h"
#include "ServiceHandlers.h"
#include "ServiceRouter.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

namespace kovasim {
namespace {

using Poco::Net::HTTPResponse;

void reply(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status,
           const JObject& json) {
  std::string body = to_text(json);
  response.setStatus(status);
  response.setContentType("application/json");
  response.setContentLength(static_cast<std::streamsize>(body.size()));
  response.send() << body;
}

JObject error(const std::string& text) {
  JObject json = new_object();
  json->set("error", text);
  return json;
}

// The body's members, then every query parameter the body does not name.
JObject input_of(Poco::Net::HTTPServerRequest& request) {
  JObject input = parse_body(read_body(request));
  for (const auto& [name, value] : Poco::URI(request.getURI()).getQueryParameters()) {
    // Body members win: with body {"count":2} and query ?count=5, the input keeps 2.
    if (!input->has(name)) input->set(name, value);
  }
  return input;
}

}  // namespace

void ControlHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response) {
  std::string path = Poco::URI(request.getURI()).getPath();
  bool path_known = false;
  for (const auto& route : control_routes()) {
    if (route.path != path) continue;
    path_known = true;
    if (route.method != request.getMethod()) continue;
    // The input is parsed inside the try, so a malformed body also becomes a 400 answer.
    try {
      return reply(response, HTTPResponse::HTTP_OK, route.operation(_state, input_of(request)));
    } catch (const Poco::Exception& e) {
      // Poco::Exception derives from std::exception, so this handler must come first; only other
      // standard exceptions reach the 500 case.
      return reply(response, HTTPResponse::HTTP_BAD_REQUEST, error(e.displayText()));
    } catch (const std::exception& e) {
      return reply(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, error(e.what()));
    }
  }
  // A path listed only under other methods gives 405; a path not listed at all gives 404.
  if (path_known) return reply(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED, error("method"));
  reply(response, HTTPResponse::HTTP_NOT_FOUND, error("no such control endpoint: " + path));
}

Poco::Net::HTTPRequestHandler* ControlRouter::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  const std::string path = Poco::URI(request.getURI()).getPath();
  if (path_under(path, kDownloadPath)) return make_download_handler(_state, "control");
  // The place for postback URLs with the scheme http.
  if (path_under(path, kPostbackPath)) return make_postback_handler(_state, "control");
  return new ControlHandler(_state);
}

}  // namespace kovasim
