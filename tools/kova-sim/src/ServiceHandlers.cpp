/*
 * Implements the HTTPS endpoints as ServiceHandler subclasses that share one request path.
 * handleRequest reads the body, builds the "request" record and asks the endpoint for its Reply. A
 * canned reply from the settings may then override that Reply. The handler records the request
 * with its final status and writes the body, possibly repeated, delayed or sent byte by byte. Each
 * endpoint is a free function wrapped by FunctionHandler, and the make_* factories give each one
 * its endpoint name and the server label stored in the record.
 */
#include "ServiceHandlers.h"

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <cctype>
#include <functional>
#include <string>

namespace kovasim {

using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

std::string read_body(HTTPServerRequest& request) {
  std::string body;
  if (request.hasContentLength() || request.getChunkedTransferEncoding())
    Poco::StreamCopier::copyToString(request.stream(), body);
  return body;
}

JObject request_record(HTTPServerRequest& request, const std::string& body) {
  Poco::URI uri(request.getURI());
  JObject record = new_object();
  record->set("method", request.getMethod());
  record->set("uri", request.getURI());
  record->set("path", uri.getPath());
  record->set("query", uri.getRawQuery());
  record->set("version", request.getVersion());
  record->set("client", request.clientAddress().toString());
  JObject headers = new_object();
  // Headers become an object keyed by field name, so a header name sent twice ends up with a
  // single value.
  for (const auto& field : request) headers->set(field.first, field.second);
  record->set("headers", headers);
  record->set("body", body);
  return record;
}

std::string path_tail(HTTPServerRequest& request, const std::string& prefix) {
  std::string path = Poco::URI(request.getURI()).getPath();
  // Assumes the path starts with prefix, which the router has already checked. With prefix "/x",
  // the path "/x/abc" gives "abc", while "/x" and "/x/" give "".
  if (path.size() <= prefix.size() + 1) return "";
  return path.substr(prefix.size() + 1);
}

ServiceHandler::ServiceHandler(SimState& state, std::string endpoint, std::string server)
    : _state(state), _endpoint(std::move(endpoint)), _server(std::move(server)) {}

void ServiceHandler::handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) {
  std::string body = read_body(request);
  JObject record = request_record(request, body);
  record->set("endpoint", _endpoint);
  record->set("server", _server);
  // The endpoint's own answer runs even when a canned reply follows, so the record still gets the
  // members the endpoint adds.
  Reply reply = answer(request, body, record);
  long long repeat = 1;
  long trickle_ms = 0;
  if (auto canned = _state.settings.take_reply(_endpoint)) {
    // The delay comes before anything is sent, so the client also waits for the status line.
    if (canned->delay_ms > 0) Poco::Thread::sleep(canned->delay_ms);
    // With keep_body only the status changes; otherwise status, body and content type all come
    // from the canned reply. Its header fields are set in both cases.
    reply.status = canned->status;
    if (!canned->keep_body) reply = {canned->status, canned->body, canned->content_type};
    for (const auto& [name, value] : canned->headers) response.set(name, value);
    repeat = canned->repeat;
    trickle_ms = canned->trickle_ms;
    record->set("canned", true);
  }
  record->set("status", reply.status);
  // Recorded before the body is sent, so the request shows up even if the client drops the
  // connection mid-answer.
  _state.recorder.add("request", record);
  response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
  response.setContentType(reply.content_type);
  // The declared length counts every repeat: a 5-byte body with repeat 3 announces 15 bytes.
  response.setContentLength64(static_cast<Poco::Int64>(reply.body.size()) * repeat);
  std::ostream& out = response.send();
  try {
    for (long long i = 0; i < repeat && out; ++i) {
      if (trickle_ms <= 0) {
        out << reply.body;
        continue;
      }
      // Trickling writes and flushes one byte at a time, with a pause after each. A failed stream
      // stops both loops.
      for (char c : reply.body) {
        out.put(c).flush();
        if (!out) break;
        Poco::Thread::sleep(trickle_ms);
      }
    }
  } catch (const Poco::Exception&) {
    // The client gave up on a long or slow answer: nothing more to send.
  }
}

namespace {

using Answer =
    std::function<Reply(SimState&, HTTPServerRequest&, const std::string&, const JObject&)>;

class FunctionHandler : public ServiceHandler {
 public:
  FunctionHandler(SimState& state, std::string endpoint, std::string server, Answer answer)
      : ServiceHandler(state, std::move(endpoint), std::move(server)), _answer(std::move(answer)) {}

 protected:
  Reply answer(HTTPServerRequest& request, const std::string& body, JObject record) override {
    return _answer(_state, request, body, record);
  }

 private:
  Answer _answer;
};

Reply authorize(SimState& state, HTTPServerRequest& request, const std::string&, JObject record) {
  // Always answers 200 with the decision's answer as text; the mode and outcome go into the
  // record.
  AuthDecision decision = state.accounts.authorize(request);
  record->set("auth_mode", decision.mode);
  record->set("auth_outcome", decision.outcome);
  return {200, to_text(decision.answer)};
}

Reply go_offline(SimState& state, HTTPServerRequest& request, const std::string&, JObject record) {
  // Only DELETE is accepted; any other method gets 405 without consulting the accounts. The token
  // is the path after the offline prefix, and an unknown token gives 404.
  if (request.getMethod() != "DELETE") return {405, "", "text/plain"};
  std::string token = path_tail(request, kOfflinePath);
  record->set("device_token", token);
  return {state.accounts.go_offline(token) ? 204 : 404, "", "text/plain"};
}

Reply webpostage(SimState& state, HTTPServerRequest& request, const std::string&, const JObject&) {
  // A request without a known token gets 401 with a JSON error body, using the default content
  // type.
  if (!state.accounts.knows_pelta_token(request.get("PeltaAuthToken", "")))
    return {401, "{\"error\":\"unknown PeltaAuthToken\"}"};
  JObject answer = new_object();
  answer->set("WebPostageUrl", state.settings.behaviour().webpostage_url);
  return {200, to_text(answer)};
}

// One name or value of an application/x-www-form-urlencoded body, decoded as
// a browser or a web framework reads it: "+" is a blank, "%" and two
// hexadecimal digits a byte, and a "%" without them stays as it is.
std::string form_decoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // For example, "a%2Bb+c%zz" decodes to "a+b c%zz". A "%" without two hexadecimal digits
      // after it is copied as it is.
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The form's fields as the service reads them: split at "&", each at its
// first "=", names and values decoded.
Reply log_post(SimState&, HTTPServerRequest&, const std::string& body, JObject record) {
  JObject form = new_object();
  Poco::StringTokenizer fields(body, "&");
  for (const auto& field : fields) {
    // A field without "=" gets an empty value. A name given twice keeps its last value, so
    // "a=1&a=2" records a as "2".
    std::size_t equals = field.find('=');
    form->set(form_decoded(field.substr(0, equals)),
              equals == std::string::npos ? "" : form_decoded(field.substr(equals + 1)));
  }
  record->set("form", form);
  return {200, "OK", "text/plain"};
}

Reply postback(SimState&, HTTPServerRequest&, const std::string&, const JObject&) {
  return {200, "OK", "text/plain"};
}

Reply download(SimState& state, HTTPServerRequest& request, const std::string&, JObject record) {
  std::string name = path_tail(request, kDownloadPath);
  record->set("file", name);
  auto file = state.files.get(name);
  // An unknown name gets a plain-text 404; the name is recorded either way.
  if (!file) return {404, "no such file", "text/plain"};
  return {200, file->bytes, file->content_type};
}

// Handlers get the "https" label unless a server is named. Postback, download and not-found take
// one, so another server can reuse them and record its own label.
HTTPRequestHandler* make(SimState& state, const char* endpoint, Answer answer,
                         const std::string& server = "https") {
  return new FunctionHandler(state, endpoint, server, std::move(answer));
}

}  // namespace

HTTPRequestHandler* make_authorize_handler(SimState& state) {
  return make(state, "authorize", authorize);
}

HTTPRequestHandler* make_offline_handler(SimState& state) {
  return make(state, "go_offline", go_offline);
}

HTTPRequestHandler* make_webpostage_handler(SimState& state) {
  return make(state, "webpostage", webpostage);
}

HTTPRequestHandler* make_log_handler(SimState& state) {
  return make(state, "log", log_post);
}

HTTPRequestHandler* make_postback_handler(SimState& state, const std::string& server) {
  return make(state, "postback", postback, server);
}

HTTPRequestHandler* make_download_handler(SimState& state, const std::string& server) {
  return make(state, "download", download, server);
}

HTTPRequestHandler* make_page_handler(SimState& state) {
  return make(
      state, "webpostage_page",
      [](SimState&, HTTPServerRequest&, const std::string&, const JObject&) {
        return Reply{200, "<html><body><h1>Web postage (kova-sim)</h1></body></html>", "text/html"};
      });
}

HTTPRequestHandler* make_not_found_handler(SimState& state, const std::string& server) {
  return make(
      state, "unknown",
      [](SimState&, HTTPServerRequest&, const std::string&, const JObject&) {
        return Reply{404, "no such endpoint", "text/plain"};
      },
      server);
}

}  // namespace kovasim
