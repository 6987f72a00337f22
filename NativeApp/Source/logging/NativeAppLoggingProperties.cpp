// The start-up dump of system and application values and the socket table.

#include "base/Text.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/Environment.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Path.h>
#include <Poco/Util/AbstractConfiguration.h>

namespace qrl {
namespace {

std::string library_version() {
  const Poco::UInt32 v = Poco::Environment::libraryVersion();
  return format_text("POCO %x.%x.%x.%x", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                     v & 0xFF);
}

// A Poco::Exception from the getter becomes the value itself, as its display text, so one failing
// query costs one row instead of the whole dump; other exception types still propagate.
std::string fact(std::string (*getter)()) {
  try {
    return getter();
  } catch (const Poco::Exception& e) {
    return e.displayText();
  }
}

// Only the node name and id go through fact; an exception from any other query leaves this
// function. Rows appear in the order they are added.
property_table system_table() {
  property_table table{"|system", {}};
  table.add("libraryVersion", library_version());
  table.add("osName", Poco::Environment::osName());
  // The display name gets a row of its own only when it differs, so a platform whose two names
  // match shows no duplicate row.
  if (Poco::Environment::osDisplayName() != Poco::Environment::osName())
    table.add("osDisplayName", Poco::Environment::osDisplayName());
  table.add("osVersion", Poco::Environment::osVersion());
  table.add("osArchitecture", Poco::Environment::osArchitecture());
  table.add("processorCount", std::to_string(Poco::Environment::processorCount()));
  table.add("nodeName", fact(&Poco::Environment::nodeName));
  table.add("nodeId", fact(&Poco::Environment::nodeId));
  table.add("current", Poco::Path::current());
  table.add("home", home_folder());
  table.add("temp", temp_folder());
  table.add("pluginFolder", plugin_folder());
  return table;
}

// Each pair maps a row label to a configuration key; a key the configuration lacks gives no row at
// all, not an empty one, and the rows keep the array's order.
property_table application_table(const Poco::Util::AbstractConfiguration& config) {
  static const std::pair<const char*, const char*> keys[] = {
      {"path", "application.path"},
      {"name", "application.name"},
      {"baseName", "application.baseName"},
      {"dir", "application.dir"},
      {"configDir", "application.configDir"},
      {"logger", "application.logger"},
      {"logPath", "logging.channels.file.path"}};
  property_table table{"application", {}};
  for (const auto& key : keys)
    if (config.has(key.second)) table.add(key.first, config.getString(key.second));
  return table;
}

}  // namespace

// Nothing is built when information records are off. The recursive lock keeps both tables and
// their separators together as one block, and lets logging calls made while it is held take it
// again.
void dump_system_properties(const Poco::Util::AbstractConfiguration& config) {
  if (!app_logger().information()) return;
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  log_separator("+");
  log_table(system_table(), false);
  log_separator("+");
  log_table(application_table(config), false);
}

// A null socket or information records being off logs nothing; otherwise one table, framed by
// separators, under the same recursive lock.
void dump_socket_properties(Poco::Net::WebSocket* ws) {
  if (ws == nullptr || !app_logger().information()) return;
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  // Timespan(1) is one microsecond, so each poll below reports the socket's readiness at that
  // moment almost without waiting.
  const Poco::Timespan poll(1);
  property_table table{"|socket", {}};
  table.add("version", Poco::Net::WebSocket::WEBSOCKET_VERSION);
  table.add("mode", websocket_mode_name(ws->mode(), ""));
  table.add("address", ws->address().toString());
  table.add("peerAddress", ws->peerAddress().toString());
  table.add("selectRead", bool_text(ws->poll(poll, Poco::Net::Socket::SELECT_READ)));
  table.add("selectWrite", bool_text(ws->poll(poll, Poco::Net::Socket::SELECT_WRITE)));
  table.add("selectError", bool_text(ws->poll(poll, Poco::Net::Socket::SELECT_ERROR)));
  table.add("available", std::to_string(ws->available()));
  table.add("secure", bool_text(ws->secure()));
  table.add("sendBufferSize", std::to_string(ws->getSendBufferSize()));
  table.add("receiveBufferSize", std::to_string(ws->getReceiveBufferSize()));
  table.add("sendTimeout", duration_text(ws->getSendTimeout().totalMicroseconds()));
  table.add("receiveTimeout", duration_text(ws->getReceiveTimeout().totalMicroseconds()));
  bool linger_on = false;
  int linger_seconds = 0;
  ws->getLinger(linger_on, linger_seconds);
  table.add("lingerOn", bool_text(linger_on));
  table.add("lingerSeconds", std::to_string(linger_seconds));
  table.add("noDelay", bool_text(ws->getNoDelay()));
  table.add("keepAlive", bool_text(ws->getKeepAlive()));
  table.add("reuseAddress", bool_text(ws->getReuseAddress()));
  table.add("reusePort", bool_text(ws->getReusePort()));
  table.add("OOBInline", bool_text(ws->getOOBInline()));
  table.add("blocking", bool_text(ws->getBlocking()));
  // Constant rows, not queried from the socket.
  table.add("supportsIPv4", "true");
  table.add("supportsIPv6", "true");
  log_separator("+");
  log_table(table, false);
  log_separator("+");
}

}  // namespace qrl
