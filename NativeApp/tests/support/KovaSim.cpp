#include "KovaSim.h"

#include "TestEnvironment.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

#include <sstream>
#include <stdexcept>

namespace qrl::testing {
namespace {

using Object = KovaSim::Object;

// Expects the text to be a JSON object. An array or scalar answer makes extract throw rather than
// return null.
Object parse(const std::string& text) {
  Poco::JSON::Parser parser;
  Poco::Dynamic::Var value = parser.parse(text);
  return value.extract<Object>();
}

std::string to_text(const Object& object) {
  std::ostringstream out;
  object->stringify(out);
  return out.str();
}

Object object() {
  return new Poco::JSON::Object;
}

// Every action posted to /actions starts as an object whose "type" names the action; the callers
// below add that action's own members.
Object action(const std::string& type) {
  Object a = object();
  a->set("type", type);
  return a;
}

// Blocks until the child exits and returns its exit code.
int run_and_wait(const std::string& command, const std::vector<std::string>& args) {
  Poco::ProcessHandle handle = Poco::Process::launch(command, args);
  return handle.wait();
}

}  // namespace

KovaSim::KovaSim(const std::string& cert_dir) : KovaSim(cert_dir, Options()) {}

KovaSim::KovaSim(const std::string& cert_dir, const Options& options) : _cert_dir(cert_dir) {
  start(options);
}

// Nothing to stop when start() threw before launching, or reset _process after the child had
// already ended.
KovaSim::~KovaSim() {
  if (!_process) return;
  // Destructors must not throw, so any Poco failure while stopping the child is swallowed.
  try {
    Poco::Process::requestTermination(_process->id());
    // tryWait, not isRunning: an ended child stays "running" until reaped.
    for (int i = 0; i < 250 && _process->tryWait() == -1; ++i) Poco::Thread::sleep(20);
    // The loop allows 250 polls of 20 ms, about 5 s. A child still running after that is killed,
    // then reaped with wait().
    if (_process->tryWait() == -1) {
      Poco::Process::kill(*_process);
      _process->wait();
    }
  } catch (const Poco::Exception&) {
  }
}

// Each option picks its own subfolder of cert_dir, so the main, unrelated and other-name
// certificate sets can coexist; unrelated_certificate wins when both flags are set.
std::string KovaSim::make_certificates(const Options& options) const {
  std::vector<std::string> args = {_cert_dir};
  std::string certs = _cert_dir;
  if (options.unrelated_certificate) {
    args.push_back("--with-unrelated");
    certs += "/unrelated";
  } else if (options.other_name_certificate) {
    args.push_back("--with-other-name");
    certs += "/other-name";
  }
  // An existing server.pem in the chosen folder means the script already ran there, so later
  // simulators sharing cert_dir skip it.
  if (Poco::File(certs + "/server.pem").exists()) return certs;
  int rc = run_and_wait(tools_dir() + "/make-test-ca.sh", args);
  if (rc != 0) throw std::runtime_error("make-test-ca.sh failed with " + std::to_string(rc));
  return certs;
}

// The order matters: certificates must exist before launch, because the child is handed their
// paths on its command line.
void KovaSim::start(const Options& options) {
  const std::string certs = make_certificates(options);
  std::vector<std::string> args = {"--cert=" + certs + "/server.pem",
                                   "--key=" + certs + "/server.key"};
  if (!options.config_file.empty()) args.push_back("--config=" + options.config_file);
  Poco::Pipe out;
  // Set in this process before launch so the child inherits it in its environment.
  setenv("KOVA_SIM_EXIT_WITH_PARENT", "1", 1);
  _process = std::make_unique<Poco::ProcessHandle>(
      Poco::Process::launch(tools_dir() + "/kova-sim", args, nullptr, &out, nullptr));
  // Only stdout is piped. getline blocks until the child writes its first line, which must be the
  // JSON announcement of its URLs and ports.
  Poco::PipeInputStream stream(out);
  std::string line;
  // End of stream or an empty line means the child failed at startup. It is reaped here and
  // _process is cleared so the destructor does not try to stop it again.
  if (!std::getline(stream, line) || line.empty()) {
    int rc = _process->wait();
    _process.reset();
    throw std::runtime_error("kova-sim ended with " + std::to_string(rc) +
                             " before announcing its ports");
  }
  _info = parse(line);
}

// These accessors read members of the startup announcement; a missing member makes Poco throw.
std::string KovaSim::ws_url() const {
  return _info->getValue<std::string>("ws_url");
}
std::string KovaSim::https_url() const {
  return _info->getValue<std::string>("https_url");
}
std::string KovaSim::control_url() const {
  return _info->getValue<std::string>("control_url");
}
int KovaSim::https_port() const {
  return _info->getValue<int>("https_port");
}
int KovaSim::control_port() const {
  return _info->getValue<int>("control_port");
}
// Always the main CA under cert_dir, even when an option serves a certificate from a subfolder.
std::string KovaSim::ca_file() const {
  return _cert_dir + "/ca.pem";
}
KovaSim::Object KovaSim::urls() const {
  return _info->getObject("urls");
}

std::string KovaSim::url(const std::string& key) const {
  return urls()->getValue<std::string>(key);
}

// A new session per call, so calls share no connection state.
KovaSim::Object KovaSim::call(const std::string& method, const std::string& path,
                              const Object& body, double timeout_s) const {
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(control_port()));
  // Timespan's single-number constructor takes microseconds: 30 s becomes 30000 ms and then
  // 30,000,000 µs.
  session.setTimeout(Poco::Timespan(static_cast<long>(timeout_s * 1000) * 1000));
  Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  // With a null body the request still carries a JSON content type, with a content length of 0.
  std::string text = body ? to_text(body) : "";
  request.setContentType("application/json");
  request.setContentLength(static_cast<std::streamsize>(text.size()));
  session.sendRequest(request) << text;
  Poco::Net::HTTPResponse response;
  std::string answer;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
  // The answer body goes into the exception text so that a test failure shows the simulator's
  // reason.
  if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
    throw std::runtime_error("kova-sim " + method + " " + path + ": " + answer);
  return parse(answer);
}

long long KovaSim::enqueue(const Object& a) {
  // The answer's "ids" array is expected to hold at least one id; the first one is returned.
  return call("POST", "/actions", a)->getArray("ids")->getElement<long long>(0);
}

long long KovaSim::send_text(const std::string& text, int frame_size) {
  Object a = action("send");
  a->set("text", text);
  // A frame_size of 0 or less leaves the member out, so the simulator's own framing applies.
  if (frame_size > 0) a->set("frame_size", frame_size);
  return enqueue(a);
}

long long KovaSim::send_json(const Object& message) {
  Object a = action("send");
  a->set("json", message);
  return enqueue(a);
}

long long KovaSim::send_request(const Object& payload, const Object& members) {
  Object a = action("request");
  a->set("payload", payload);
  // A null members object is left out of the action entirely.
  if (members) a->set("members", members);
  return enqueue(a);
}

long long KovaSim::send_ping(const std::string& payload) {
  Object a = action("ping");
  a->set("payload", payload);
  return enqueue(a);
}

long long KovaSim::send_pong(const std::string& payload) {
  Object a = action("pong");
  a->set("payload", payload);
  return enqueue(a);
}

long long KovaSim::send_close(int code, const std::string& reason) {
  Object a = action("close");
  a->set("code", code);
  a->set("reason", reason);
  return enqueue(a);
}

long long KovaSim::send_session_expired() {
  return enqueue(action("session_expired"));
}

long long KovaSim::send_error(int error_code, const std::string& description) {
  Object a = action("error");
  a->set("error_code", error_code);
  a->set("description", description);
  return enqueue(a);
}

long long KovaSim::send_fragmented(const std::string& text, int parts, bool ping_between) {
  Object a = action("fragmented");
  a->set("text", text);
  a->set("parts", parts);
  a->set("ping_between", ping_between);
  return enqueue(a);
}

long long KovaSim::send_large(std::size_t size) {
  Object a = action("large");
  // Stored as unsigned long long so the JSON value holds the full size_t range.
  a->set("size", static_cast<unsigned long long>(size));
  return enqueue(a);
}

long long KovaSim::send_nul_trailing(const std::string& text, int count) {
  Object a = action("nul_trailing");
  a->set("text", text);
  a->set("count", count);
  return enqueue(a);
}

long long KovaSim::send_raw_frame(int opcode, bool fin, const std::string& payload) {
  Object a = action("frame");
  a->set("opcode", opcode);
  a->set("fin", fin);
  a->set("text", payload);
  return enqueue(a);
}

long long KovaSim::drop(bool reset) {
  Object a = action("drop");
  a->set("reset", reset);
  return enqueue(a);
}

long long KovaSim::pause(int milliseconds) {
  Object a = action("pause");
  a->set("ms", milliseconds);
  return enqueue(a);
}

KovaSim::Object KovaSim::configure(const Object& settings) {
  return call("POST", "/config", settings);
}

KovaSim::Object KovaSim::configure(const std::string& settings_json) {
  return configure(parse(settings_json));
}

void KovaSim::set_response(const std::string& endpoint, int status, const std::string& body,
                           const std::string& content_type, int times) {
  // Unlike set_status, this also sets a body and content type. Both post to the same /responses
  // path.
  Object request = object();
  request->set("endpoint", endpoint);
  request->set("status", status);
  request->set("body", body);
  request->set("content_type", content_type);
  request->set("times", times);
  call("POST", "/responses", request);
}

void KovaSim::set_status(const std::string& endpoint, int status, int times) {
  Object request = object();
  request->set("endpoint", endpoint);
  request->set("status", status);
  request->set("times", times);
  call("POST", "/responses", request);
}

void KovaSim::clear_responses(const std::string& endpoint) {
  Object request = object();
  // With no endpoint the DELETE carries an empty object.
  if (!endpoint.empty()) request->set("endpoint", endpoint);
  call("DELETE", "/responses", request);
}

KovaSim::Object KovaSim::add_account(const Object& account) {
  return call("POST", "/accounts", account);
}

KovaSim::Object KovaSim::accounts() const {
  return call("GET", "/accounts");
}

std::string KovaSim::add_download(const std::string& name, const std::string& bytes,
                                  const std::string& content_type) {
  // Line length 0 stops the encoder from breaking its output into lines. close() flushes the last
  // partial group and its padding, so it must run before base64.str() is read.
  std::ostringstream base64;
  Poco::Base64Encoder encoder(base64);
  encoder.rdbuf()->setLineLength(0);
  encoder << bytes;
  encoder.close();
  Object request = object();
  request->set("name", name);
  request->set("base64", base64.str());
  request->set("content_type", content_type);
  return call("POST", "/files", request)->getValue<std::string>("https_url");
}

void KovaSim::reset() {
  call("POST", "/reset");
}

KovaSim::Array KovaSim::list(const std::string& path, const std::string& query) const {
  // The query is appended even when empty, giving a path that ends in "?".
  return call("GET", path + "?" + query)->getArray("records");
}

// Parameters with empty values are skipped. For example, frames("", 5) sends only "since=5", while
// frames("hello", 5) also sends the command. getRawQuery returns the percent-encoded form.
static std::string query(std::initializer_list<std::pair<const char*, std::string>> params) {
  Poco::URI uri;
  for (const auto& [name, value] : params) {
    if (!value.empty()) uri.addQueryParameter(name, value);
  }
  return uri.getRawQuery();
}

KovaSim::Array KovaSim::frames(long long since) const {
  return list("/frames", query({{"since", std::to_string(since)}}));
}

KovaSim::Array KovaSim::frames(const std::string& command, long long since) const {
  return list("/frames", query({{"since", std::to_string(since)}, {"command", command}}));
}

KovaSim::Array KovaSim::requests(const std::string& endpoint, long long since) const {
  return list("/requests", query({{"since", std::to_string(since)}, {"endpoint", endpoint}}));
}

KovaSim::Array KovaSim::connections() const {
  return call("GET", "/connections")->getArray("records");
}

long long KovaSim::last_seq() const {
  return call("GET", "/health")->getValue<long long>("last_seq");
}

// The wait happens in the simulator. The HTTP timeout is timeout_s plus 30 s, so 10 s becomes 40
// s, which lets the server answer "matched": false before the client gives up.
KovaSim::Array KovaSim::wait_for(const std::string& kind, const Object& match, std::size_t count,
                                 double timeout_s, long long since) {
  Object request = object();
  request->set("kind", kind);
  // A null match becomes an empty object, which the simulator is asked to match against any record
  // of the kind.
  request->set("match", match ? match : object());
  request->set("count", static_cast<unsigned long long>(count));
  request->set("timeout", timeout_s);
  request->set("since", since);
  Object answer = call("POST", "/wait", request, timeout_s + 30);
  // A timed-out wait yields an empty array, never null, so callers can check size().
  if (!answer->getValue<bool>("matched")) return new Poco::JSON::Array;
  return answer->getArray("records");
}

KovaSim::Object KovaSim::wait_one(const std::string& kind, const Object& match, double timeout_s,
                                  long long since) {
  Array found = wait_for(kind, match, 1, timeout_s, since);
  return found->size() > 0 ? found->getObject(0) : nullptr;
}

KovaSim::Object KovaSim::wait_for_frame(const std::string& command, double timeout_s,
                                        long long since, const std::string& direction) {
  Object match = object();
  // An empty command or direction is omitted from the match, so any value of that member
  // qualifies.
  if (!command.empty()) match->set("command", command);
  if (!direction.empty()) match->set("direction", direction);
  return wait_one("frame", match, timeout_s, since);
}

KovaSim::Object KovaSim::wait_for_request(const std::string& endpoint, double timeout_s,
                                          long long since) {
  Object match = object();
  if (!endpoint.empty()) match->set("endpoint", endpoint);
  return wait_one("request", match, timeout_s, since);
}

KovaSim::Object KovaSim::wait_for_connection(const std::string& event, double timeout_s,
                                             long long since) {
  Object match = object();
  match->set("event", event);
  return wait_one("connection", match, timeout_s, since);
}

// since is 0 because action ids are looked up directly; any earlier record of the action can
// match.
KovaSim::Object KovaSim::wait_for_action(long long id, double timeout_s) {
  Object match = object();
  match->set("id", id);
  return wait_one("action", match, timeout_s, 0);
}

}  // namespace qrl::testing
