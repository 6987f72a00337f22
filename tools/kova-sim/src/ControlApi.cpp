/*
 * Implements each control endpoint as a function of the shared SimState and a JSON input, listed
 * with its method and path in one static table that the HTTP layer searches. Record queries build
 * a Filter from the input. Action pushes are validated against the action table before anything is
 * queued. Reset and configuration calls go straight to the parts of the state. describe assembles
 * a client's addresses from the ports and base URLs held in the state.
 */
#include "ControlApi.h"

#include "ActionRunner.h"

#include <Poco/Process.h>

#include <algorithm>

namespace kovasim {
namespace {

// Input members that have a meaning of their own; every other member becomes a match entry.
const std::vector<std::string> kFilterWords = {"kind", "since", "count", "timeout", "match"};

// A filter from the input: "kind" (unless fixed), "since", "match", and
// every other member as one more match entry.
Filter filter_from(const JObject& input, const std::string& kind) {
  Filter filter = Filter::from_json(input);
  // A non-empty kind fixed by the route wins over the input's "kind". Because "kind" is a filter
  // word, the input's value is then simply ignored.
  if (!kind.empty()) filter.kind = kind;
  for (const auto& member : *input) {
    if (std::find(kFilterWords.begin(), kFilterWords.end(), member.first) == kFilterWords.end())
      filter.match[member.first] = to_text(member.second);
  }
  return filter;
}

JObject answer(const std::string& name, const Poco::Dynamic::Var& value) {
  JObject json = new_object();
  json->set(name, value);
  return json;
}

JObject records(SimState& state, const JObject& input, const std::string& kind) {
  JObject json = answer("records", state.recorder.list(filter_from(input, kind)));
  json->set("last_seq", state.recorder.last_seq());
  return json;
}

JObject wait(SimState& state, const JObject& input) {
  // At least one record is awaited, and the timeout defaults to 10 s with a cap of 300 s. A
  // timeout of 2.5 waits up to 2500 ms.
  std::size_t count = static_cast<std::size_t>(std::max<long long>(1, int_of(input, "count", 1)));
  double seconds = std::min(300.0, number_of(input, "timeout", 10.0));
  JArray found =
      state.recorder.wait(filter_from(input, ""), count, static_cast<long>(seconds * 1000));
  JObject json = answer("records", found);
  // False when the wait timed out before enough records arrived; the records found so far are
  // still returned.
  json->set("matched", found->size() >= count);
  json->set("last_seq", state.recorder.last_seq());
  return json;
}

JArray action_list(const JObject& input) {
  Poco::Dynamic::Var list = has(input, "actions") ? input->get("actions") : Poco::Dynamic::Var();
  // Without an "actions" member, the whole input is treated as a single action.
  if (list.isEmpty()) {
    JArray single = new Poco::JSON::Array;
    single->add(input);
    return single;
  }
  // Query parameters arrive as text, so "actions" only passes when it comes in the body as a JSON
  // array.
  if (list.type() != typeid(JArray))
    throw Poco::InvalidArgumentException("\"actions\" must be an array");
  return list.extract<JArray>();
}

JObject push_actions(SimState& state, const JObject& input) {
  JArray actions = action_list(input);
  // Every action is checked before any is queued, so one bad entry leaves the queue untouched. The
  // error names that entry's index.
  for (std::size_t i = 0; i < actions->size(); ++i) {
    JObject action = actions->getObject(static_cast<unsigned>(i));
    if (!action || !is_action_type(text_of(action, "type")))
      throw Poco::InvalidArgumentException("unknown action type in action " + std::to_string(i));
  }
  JArray ids = new Poco::JSON::Array;
  for (std::size_t i = 0; i < actions->size(); ++i)
    ids->add(state.actions.push(actions->getObject(static_cast<unsigned>(i))));
  return answer("ids", ids);
}

JArray all_of_kind(SimState& state, const std::string& kind) {
  Filter filter;
  filter.kind = kind;
  return state.recorder.list(filter);
}

JObject actions(SimState& state, const JObject&) {
  JObject json = answer("pending", state.actions.pending());
  // "done" comes from the recorder's records of kind "action", not from the queue.
  json->set("done", all_of_kind(state, "action"));
  return json;
}

JObject connections(SimState& state, const JObject&) {
  JObject json = answer("open", state.actions.open_connections());
  json->set("records", all_of_kind(state, "connection"));
  return json;
}

JObject add_file(SimState& state, const JObject& input) {
  // put checks the name (non-empty, no "/") before the URLs are built from it. The size is widened
  // to unsigned long long for the JSON value.
  std::size_t size = state.files.put(input);
  std::string name = text_of(input, "name");
  JObject json = answer("name", name);
  json->set("size", static_cast<unsigned long long>(size));
  json->set("https_url", state.https_base + kDownloadPath + "/" + name);
  // The same file is reachable through both the HTTPS service and the plain control server.
  json->set("http_url", state.control_base + kDownloadPath + "/" + name);
  return json;
}

JObject set_response(SimState& state, const JObject& input) {
  std::string endpoint = text_of(input, "endpoint");
  if (endpoint.empty()) throw Poco::InvalidArgumentException("\"endpoint\" is required");
  state.settings.set_reply(endpoint, canned_reply_from_json(input));
  return answer("responses", state.settings.replies_json());
}

JObject clear_response(SimState& state, const JObject& input) {
  // An absent "endpoint" is passed on as empty text.
  state.settings.clear_reply(text_of(input, "endpoint"));
  return answer("responses", state.settings.replies_json());
}

JObject reset(SimState& state, const JObject& input) {
  // Each part is cleared unless the input says false for it. Accounts are kept unless "accounts"
  // is true. Settings return to their defaults, using this server's web-postage page.
  if (bool_of(input, "records", true)) state.recorder.clear();
  if (bool_of(input, "actions", true)) state.actions.clear();
  if (bool_of(input, "settings", true)) state.settings.reset(state.https_base + kWebPostagePage);
  if (bool_of(input, "files", true)) state.files.clear();
  if (bool_of(input, "accounts", false)) state.accounts.reset();
  return answer("ok", true);
}

JObject shutdown(SimState&, const JObject&) {
  // Only requests termination of this process; the answer is still returned to the handler.
  Poco::Process::requestTermination(Poco::Process::id());
  return answer("ok", true);
}

}  // namespace

const std::vector<ControlRoute>& control_routes() {
  // A path may appear under several methods ("/config", "/responses"), and the handler relies on
  // that to answer 405.
  static const std::vector<ControlRoute> routes = {
      {"GET", "/health",
       [](SimState& s, const JObject&) {
         JObject json = answer("ok", true);
         json->set("last_seq", s.recorder.last_seq());
         return json;
       }},
      {"GET", "/info", [](SimState& s, const JObject&) { return describe(s); }},
      {"GET", "/config", [](SimState& s, const JObject&) { return s.settings.to_json(); }},
      {"POST", "/config",
       [](SimState& s, const JObject& in) {
         s.settings.configure(in);
         return s.settings.to_json();
       }},
      {"POST", "/responses", set_response},
      {"DELETE", "/responses", clear_response},
      {"GET", "/accounts",
       [](SimState& s, const JObject&) { return answer("accounts", s.accounts.to_json()); }},
      {"POST", "/accounts", [](SimState& s, const JObject& in) { return s.accounts.put(in); }},
      {"GET", "/files",
       [](SimState& s, const JObject&) { return answer("files", s.files.to_json()); }},
      {"POST", "/files", add_file},
      {"GET", "/actions", actions},
      {"POST", "/actions", push_actions},
      {"GET", "/connections", connections},
      {"GET", "/frames", [](SimState& s, const JObject& in) { return records(s, in, "frame"); }},
      {"GET", "/requests",
       [](SimState& s, const JObject& in) { return records(s, in, "request"); }},
      {"GET", "/records", [](SimState& s, const JObject& in) { return records(s, in, ""); }},
      {"POST", "/wait", wait},
      {"POST", "/reset", reset},
      {"POST", "/shutdown", shutdown},
  };
  return routes;
}

JObject describe(const SimState& state) {
  int https_port = state.https_port;
  JObject urls = new_object();
  // The WebSocket URL uses the loopback address with the HTTPS port; the other service URLs are
  // built on https_base.
  urls->set("kova_server_url", "wss://127.0.0.1:" + std::to_string(https_port) + kWsPath);
  urls->set("authenticate_device", state.https_base + kAuthorizePath);
  urls->set("go_offline", state.https_base + kOfflinePath);
  urls->set("get_webpostage_url", state.https_base + kWebPostagePath);
  urls->set("log_to_server_url", state.https_base + kLogPath);
  urls->set("webpostage", state.https_base + kWebPostagePage);
  JObject json = new_object();
  json->set("https_port", https_port);
  json->set("control_port", state.control_port);
  json->set("pid", static_cast<long long>(Poco::Process::id()));
  json->set("ws_url", urls->getValue<std::string>("kova_server_url"));
  json->set("https_url", state.https_base);
  json->set("control_url", state.control_base);
  json->set("postback_url", state.https_base + kPostbackPath);
  json->set("postback_http_url", state.control_base + kPostbackPath);
  json->set("urls", urls);
  return json;
}

}  // namespace kovasim
