#include "session/Session.h"
#include "base/json/JsonText.h"

#include "commands/PluginCommands.h"
#include "logging/NativeAppLogging.h"
#include "platform/PrintBackend.h"
#include "product/PlatformInfo.h"

#include <Poco/String.h>

#include <mutex>

namespace qrl {
namespace {

std::string hex8(int32_t code) {
  return format_text("%08X", static_cast<uint32_t>(code));
}

// The printer information as the plug-in interface has it now; the caller
// has the plug-in's turn.
Poco::JSON::Object::Ptr printer_info_message(npapi::plugin_interface& plugin,
                                             const std::string& session_id) {
  Poco::JSON::Object::Ptr message = make_message("PrinterInfo");
  message->set("session_id", session_id);
  message->set("data", json_parse_object(plugin.printer_info(false)));
  return message;
}

}  // namespace

Poco::JSON::Object::Ptr make_message(const std::string& command) {
  Poco::JSON::Object::Ptr message(new Poco::JSON::Object);
  message->set("command", command);
  return message;
}

// --- WeightUpdater ----------------------------------------------------------------------

WeightUpdater::WeightUpdater(std::shared_ptr<Connection> connection, std::string session_id,
                             npapi::plugin_interface& plugin)
    : _connection(std::move(connection)), _session_id(std::move(session_id)), _plugin(plugin) {
  _plugin.add_scale_update_receiver(this);
}

WeightUpdater::~WeightUpdater() {
  _plugin.remove_scale_update_receiver(this);
}

void WeightUpdater::on_weight(int32_t weight) {
  if (!_connection) return;
  Poco::JSON::Object::Ptr message = make_message("ScaleUpdate");
  message->set("session_id", _session_id);
  message->set("weight", weight);
  _connection->send_text_frame(wire_text(message), "");
}

// --- PrinterUpdater ---------------------------------------------------------------------

PrinterUpdater::PrinterUpdater(std::shared_ptr<Connection> connection, std::string session_id,
                               JSONPluginCommands& commands)
    : _connection(std::move(connection)), _session_id(std::move(session_id)), _commands(commands) {
  if (!_connection->options().send_printer_changes) return;
  _watch = _commands.plugin().watch_printers(
      [this](const std::function<bool()>& apply) { on_change(apply); });
}

PrinterUpdater::~PrinterUpdater() {
  _watch.reset();
}

void PrinterUpdater::on_change(const std::function<bool()>& apply) {
  try {
    std::lock_guard<std::mutex> turn(_commands.turn());
    const bool changed = apply();
    QRL_DEBUG("Printer list from the printer watch: %s", changed ? "changed" : "unchanged");
    if (!changed || !_connection) return;
    _connection->send_text_frame(wire_text(printer_info_message(_commands.plugin(), _session_id)),
                                 "");
  } catch (const Poco::Exception& e) {
    QRL_ERROR("PrinterInfo after a printer change not sent: %s", e.displayText().c_str());
  } catch (const std::exception& e) {
    QRL_ERROR("PrinterInfo after a printer change not sent: %s", e.what());
  }
}

// --- Session --------------------------------------------------------------------------------

bool SessionAnnouncements::announced(const std::string& session_id) const {
  return _session_id && Poco::icompare(*_session_id, session_id) == 0;
}

Session::Session(std::shared_ptr<Connection> connection, Poco::JSON::Object::Ptr kova_info,
                 SessionAnnouncements& announcements, RunState& run, AgentCommands& commands)
    : _connection(std::move(connection)),
      _kova_info(std::move(kova_info)),
      _announcements(announcements),
      _run(run),
      _commands(commands) {}

npapi::plugin_interface& Session::plugin() {
  return _commands.dispatcher().plugin();
}

std::string Session::session_id() const {
  return _kova_info->get("SessionId").convert<std::string>();
}

void Session::send(const Poco::JSON::Object::Ptr& message) {
  _connection->send_text_frame(wire_text(message), "");
}

void Session::request_loop() {
  if (!_connection) throw Poco::NullPointerException("_connection");
  WeightUpdater updater(_connection, get_text(_kova_info, "SessionId"), plugin());
  PrinterUpdater printers(_connection, get_text(_kova_info, "SessionId"), _commands.dispatcher());
  // A weight that came after the announcement and before the updater
  // listened would otherwise wait for the next change.
  if (_announced_weight) {
    const int32_t weight = plugin().tenths_of_ounces();
    if (weight != *_announced_weight) updater.on_weight(weight);
  }
  while (_connection->is_connected() && _run.running()) {
    try {
      handle_request();
    } catch (const Poco::Exception& e) {
      QRL_ERROR("Exception in Session::request_loop: %s ErrorCode: %d", e.displayText().c_str(),
                e.code());
    } catch (const std::exception& e) {
      QRL_ERROR("Exception in Session::request_loop: %s", e.what());
    } catch (...) {
      QRL_ERROR("Unknown exception in Session::request_loop");
    }
  }
}

void Session::handle_request() {
  if (!_connection) throw Poco::NullPointerException("_connection");
  std::shared_ptr<Message> message = receive_message(_connection);
  if (!message) return;
  QRL_INFO("Session::handle_request command=%s", message->command.c_str());
  if (message->is("Error")) {
    auto error = std::static_pointer_cast<Error>(message);
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_unrecognized,
                 format_text("Error %0x: %s", static_cast<unsigned>(error->error_code),
                             error->description.c_str()));
  } else if (message->is("RequestForNativeApp")) {
    requestForNativeApp(message);
  } else if (message->is("SessionExpired")) {
    _run.request_stop();
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_session, "Session Expired");
  }
}

void Session::requestForNativeApp(const std::shared_ptr<Message>& message) {
  if (!message) throw Poco::NullPointerException("message");
  Poco::JSON::Object::Ptr request = message->json;
  Poco::JSON::Object::Ptr payload = message->payload;
  if (payload.isNull()) return;
  CommandReply reply;
  try {
    JSONPluginCommands& commands = _commands.dispatcher();
    std::lock_guard<std::mutex> turn(commands.turn());
    reply = commands.process(payload);
    payload->set("success", true);
    payload->set("result", reply.result);
    // The service has always seen this flag in the response.
    if (reply.send_printer_info) payload->set("send_printer_info", true);
  } catch (const Poco::Exception& e) {
    payload->set("success", false);
    payload->set("message", e.displayText());
    payload->set("errorCode", e.code());
    payload->set("errorCodeHex", hex8(e.code()));
  }
  request->set("command", "ResponseFromNativeApp");
  request->set("NativeAppVersion", application_version());
  const std::string text = wire_text(request);
  std::string log_text;
  if (!reply.loggable_result.isEmpty()) {
    payload->set("result", reply.loggable_result);
    log_text = wire_text(request);
  }
  // A request may ask for the printers itself; the flag goes once sent.
  bool want_printers = reply.send_printer_info;
  if (payload->has("send_printer_info")) {
    try {
      want_printers = payload->get("send_printer_info").convert<bool>();
    } catch (const Poco::Exception&) {
    }
    payload->remove("send_printer_info");
  }
  _connection->send_text_frame(text, log_text);
  if (want_printers) send_printer_info();
}

void Session::send_initial_state() {
  poco_assert_msg(!_kova_info.isNull(), "_kova_info");
  poco_assert_msg(_connection != nullptr, "_connection");
  const std::string sid = session_id();
  if (!_announcements.announced(sid)) {
    Poco::JSON::Object::Ptr asset = make_message("SecurityAsset");
    asset->set("session_id", sid);
    asset->set("data", plugin().security_asset(0, "base64"));
    send(asset);
    send_printer_info();
    _announcements.remember(sid);
  }
  Poco::JSON::Object::Ptr weight = make_message("ScaleUpdate");
  weight->set("session_id", sid);
  _announced_weight = plugin().tenths_of_ounces();
  weight->set("weight", *_announced_weight);
  send(weight);
}

void Session::send_printer_info() {
  if (!_connection) return;
  JSONPluginCommands& commands = _commands.dispatcher();
  std::lock_guard<std::mutex> turn(commands.turn());
  send(printer_info_message(commands.plugin(), session_id()));
}

}  // namespace qrl
