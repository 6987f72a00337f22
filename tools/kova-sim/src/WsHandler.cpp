/*
 * Handles the upgrade request at the WebSocket path. A successful handshake takes a connection
 * number from the action queue and records the request with status 101, then an "open" connection
 * event with the raw query. The session then runs on this thread until it ends, after which the
 * number is released and a "closed" event carries the session's reason. A refused handshake is
 * recorded with status 400 and answered with an empty 400 unless a response was already sent.
 */
#include "WsHandler.h"

#include "ServiceHandlers.h"
#include "WsSession.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

namespace kovasim {

namespace {

JObject connection_record(int conn, const std::string& event) {
  JObject record = new_object();
  record->set("conn", conn);
  record->set("event", event);
  return record;
}

}  // namespace

void WsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response) {
  JObject record = request_record(request, "");
  record->set("endpoint", "websocket");
  record->set("server", "https");
  try {
    // The constructor performs the handshake and throws WebSocketException before any connection
    // number is taken.
    Poco::Net::WebSocket ws(request, response);
    int conn = _state.actions.open_connection();
    record->set("conn", conn);
    record->set("status", 101);
    _state.recorder.add("request", record);
    JObject opened = connection_record(conn, "open");
    opened->set("query", Poco::URI(request.getURI()).getRawQuery());
    opened->set("uri", request.getURI());
    _state.recorder.add("connection", opened);
    std::string reason = WsSession(ws, conn, _state).run();
    _state.actions.close_connection(conn);
    JObject closed = connection_record(conn, "closed");
    closed->set("reason", reason);
    _state.recorder.add("connection", closed);
  } catch (const Poco::Net::WebSocketException& e) {
    record->set("status", 400);
    record->set("error", e.displayText());
    _state.recorder.add("request", record);
    if (!response.sent()) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
      response.setContentLength(0);
      response.send();
    }
  }
}

}  // namespace kovasim
