/*
 * Keeps the simulator's adjustable Behaviour and its per-endpoint canned replies behind one mutex.
 * configure applies a control request to a copy of the current Behaviour through a table that maps
 * member names to setters, and stores the copy only after every member was accepted, so a rejected
 * request changes nothing. Handlers read a snapshot through behaviour(), while take_connect_turn
 * and take_reply read and consume their counters in one locked step. to_json and replies_json
 * render the state back for the control interface, and canned_reply_from_json builds a CannedReply
 * from a request, with defaults for absent members.
 */
#include "Settings.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <functional>

namespace kovasim {
namespace {

using Setter = std::function<void(Behaviour&, const JObject&, const std::string&)>;

// One row per configurable member: how to read it from a control request.
const std::map<std::string, Setter>& setters() {
  // Built once on first use; the language makes that initialization thread-safe. Each setter is
  // called only for a member the request names, and it receives the whole request plus that name.
  static const std::map<std::string, Setter> table = {
      {"answer_connect", [](Behaviour& b, const JObject& o,
                            const std::string& n) { b.answer_connect = bool_of(o, n, true); }},
      {"drop_after_connect",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.drop_after_connect = bool_of(o, n, false);
       }},
      {"ignore_connects",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.ignore_connects = static_cast<int>(int_of(o, n, 0));
       }},
      {"connect_reply",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.connect_reply = has(o, n) ? o->getObject(n) : nullptr;
         // A present member that getObject cannot yield as an object throws, so a wrong type
         // cannot quietly clear the reply.
         if (has(o, n) && !b.connect_reply) throw Poco::InvalidArgumentException(n);
       }},
      {"session_id",
       [](Behaviour& b, const JObject& o, const std::string& n) { b.session_id = text_of(o, n); }},
      {"ping_interval_seconds",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         // Cleared first so that when has() reports the member absent the value stays empty and
         // connected_answer omits the matching field.
         b.ping_interval_seconds.reset();
         if (has(o, n)) b.ping_interval_seconds = int_of(o, n, 0);
       }},
      {"ping_multiplier",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.ping_multiplier.reset();
         if (has(o, n)) b.ping_multiplier = number_of(o, n, 0);
       }},
      {"answer_pings", [](Behaviour& b, const JObject& o,
                          const std::string& n) { b.answer_pings = bool_of(o, n, true); }},
      {"server_ping_seconds",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.server_ping_seconds = static_cast<int>(int_of(o, n, 0));
       }},
      {"max_frame_payload",
       [](Behaviour& b, const JObject& o, const std::string& n) {
         b.max_frame_payload = static_cast<int>(int_of(o, n, 1024));
         // The value is the largest payload of one outgoing frame, so 0 or a negative value throws
         // and the stored Behaviour is kept.
         if (b.max_frame_payload < 1) throw Poco::InvalidArgumentException(n);
       }},
      {"webpostage_url", [](Behaviour& b, const JObject& o,
                            const std::string& n) { b.webpostage_url = text_of(o, n); }},
  };
  return table;
}

}  // namespace

// Returns a copy taken under the lock, so a caller sees one consistent set of values even while
// configure runs on another thread.
Behaviour Settings::behaviour() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _behaviour;
}

void Settings::configure(const JObject& request) {
  // Setters work on this copy; an exception from any setter or an unknown name leaves _behaviour
  // as it was.
  Behaviour changed = behaviour();
  for (const auto& member : *request) {
    auto row = setters().find(member.first);
    if (row == setters().end())
      throw Poco::InvalidArgumentException("unknown setting", member.first);
    row->second(changed, request, member.first);
  }
  std::lock_guard<std::mutex> lock(_mutex);
  _behaviour = changed;
}

// Every key is always present: connect_reply and unset optionals become JSON null. replies_json
// takes the mutex itself, which works only because behaviour() has already released it (std::mutex
// is not recursive).
JObject Settings::to_json() const {
  Behaviour b = behaviour();
  JObject json = new_object();
  json->set("answer_connect", b.answer_connect);
  json->set("drop_after_connect", b.drop_after_connect);
  json->set("ignore_connects", b.ignore_connects);
  json->set("connect_reply",
            b.connect_reply ? Poco::Dynamic::Var(b.connect_reply) : Poco::Dynamic::Var());
  json->set("session_id", b.session_id);
  json->set("ping_interval_seconds", b.ping_interval_seconds
                                         ? Poco::Dynamic::Var(*b.ping_interval_seconds)
                                         : Poco::Dynamic::Var());
  json->set("ping_multiplier",
            b.ping_multiplier ? Poco::Dynamic::Var(*b.ping_multiplier) : Poco::Dynamic::Var());
  json->set("answer_pings", b.answer_pings);
  json->set("server_ping_seconds", b.server_ping_seconds);
  json->set("max_frame_payload", b.max_frame_payload);
  json->set("webpostage_url", b.webpostage_url);
  json->set("responses", replies_json());
  return json;
}

// Returns false without touching the counter when answer_connect is off. Otherwise ignore_connects
// 2 gives false, false, then true; the decrement is stored, so to_json shows how many connects
// remain to be ignored.
bool Settings::take_connect_turn() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_behaviour.answer_connect) return false;
  if (_behaviour.ignore_connects > 0) {
    --_behaviour.ignore_connects;
    return false;
  }
  return true;
}

void Settings::set_reply(const std::string& endpoint, const CannedReply& reply) {
  std::lock_guard<std::mutex> lock(_mutex);
  _replies[endpoint] = reply;
}

// An empty endpoint name clears every canned reply.
void Settings::clear_reply(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (endpoint.empty()) {
    _replies.clear();
  } else {
    _replies.erase(endpoint);
  }
}

// The returned copy keeps the times value from before the call. times 2: the first call leaves 1,
// the second reaches 0 and erases the entry, and the third returns nullopt. A negative or zero
// times is never decremented, so that reply applies to every request.
std::optional<CannedReply> Settings::take_reply(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto found = _replies.find(endpoint);
  if (found == _replies.end()) return std::nullopt;
  CannedReply reply = found->second;
  if (found->second.times > 0 && --found->second.times == 0) _replies.erase(found);
  return reply;
}

JObject Settings::replies_json() const {
  std::lock_guard<std::mutex> lock(_mutex);
  JObject json = new_object();
  for (const auto& [endpoint, reply] : _replies) {
    JObject row = new_object();
    row->set("status", reply.status);
    row->set("body", reply.body);
    row->set("content_type", reply.content_type);
    row->set("times", reply.times);
    row->set("delay_ms", static_cast<long long>(reply.delay_ms));
    row->set("keep_body", reply.keep_body);
    row->set("repeat", reply.repeat);
    row->set("trickle_ms", static_cast<long long>(reply.trickle_ms));
    JObject headers = new_object();
    for (const auto& [name, value] : reply.headers) headers->set(name, value);
    row->set("headers", headers);
    json->set(endpoint, row);
  }
  return json;
}

void Settings::reset(const std::string& webpostage_url) {
  std::lock_guard<std::mutex> lock(_mutex);
  _behaviour = Behaviour();
  _behaviour.webpostage_url = webpostage_url;
  _replies.clear();
}

// Without "body", keep_body is set so only status, delay and headers replace the endpoint's
// answer. A text body is used verbatim as text/plain; any other JSON value is serialized and sent
// as application/json. An explicit content_type overrides either default.
CannedReply canned_reply_from_json(const JObject& request) {
  CannedReply reply;
  reply.status = static_cast<int>(int_of(request, "status", 200));
  reply.keep_body = !has(request, "body");
  if (!reply.keep_body) {
    Poco::Dynamic::Var body = request->get("body");
    bool is_text = body.isString();
    reply.body = is_text ? body.convert<std::string>() : to_text(body);
    reply.content_type = is_text ? "text/plain" : "application/json";
  }
  reply.content_type = text_of(request, "content_type", reply.content_type);
  reply.times = static_cast<int>(int_of(request, "times", -1));
  reply.delay_ms = static_cast<long>(int_of(request, "delay_ms", 0));
  // repeat is at least 1: 0 or -3 both become 1, so the body is always sent at least once.
  reply.repeat = std::max(1LL, int_of(request, "repeat", 1));
  reply.trickle_ms = static_cast<long>(int_of(request, "trickle_ms", 0));
  // getObject yields a null pointer when "headers" is absent or not an object, and then no extra
  // headers are set.
  if (JObject headers = request->getObject("headers"))
    for (const auto& [name, value] : *headers) reply.headers[name] = value.convert<std::string>();
  return reply;
}

}  // namespace kovasim
