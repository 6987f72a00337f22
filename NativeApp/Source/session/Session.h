#pragma once

// One authenticated conversation with the server over one connection:
// announces the agent's state, answers every plug-in request, logs server
// errors, stops the application when the server expires the session, and
// pushes every new scale weight while its request loop runs.

#include "scale/scale_update_receiver.h"
#include "session/Connection.h"
#include "session/RunState.h"
#include "session/SessionMessages.h"

#include <Poco/JSON/Object.h>
#include <Poco/SynchronizedObject.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qrl {

namespace npapi {
class plugin_interface;
}
namespace platform {
class PrinterWatch;
}
class AgentCommands;
class JSONPluginCommands;

// Sends each new weight as "ScaleUpdate"; runs on the scale library's thread.
class WeightUpdater : public scale_update_receiver {
 public:
  WeightUpdater(std::shared_ptr<Connection> connection, std::string session_id,
                npapi::plugin_interface& plugin);
  ~WeightUpdater() override;
  void on_weight(int32_t weight) override;

 private:
  std::shared_ptr<Connection> _connection;
  std::string _session_id;
  npapi::plugin_interface& _plugin;
};

// Sends "PrinterInfo" when the printers change while it lives, unless
// plugin.send_printer_changes is off: one message per burst of changes, and
// none when the printer information stays as it was. The watch's thread
// sends, taking turns with the commands.
class PrinterUpdater {
 public:
  PrinterUpdater(std::shared_ptr<Connection> connection, std::string session_id,
                 JSONPluginCommands& commands);
  ~PrinterUpdater();

 private:
  void on_change(const std::function<bool()>& apply);

  std::shared_ptr<Connection> _connection;
  std::string _session_id;
  JSONPluginCommands& _commands;
  std::unique_ptr<platform::PrinterWatch> _watch;  // last: it calls the rest
};

// The session id whose "SecurityAsset" and "PrinterInfo" were sent: the
// application keeps it across its sessions, so that a reconnect to the same
// session only sends the weight. Touched by the application thread only.
class SessionAnnouncements {
 public:
  // Compared ignoring letter case.
  bool announced(const std::string& session_id) const;
  void remember(const std::string& session_id) { _session_id = session_id; }

 private:
  std::optional<std::string> _session_id;
};

class Session : public Poco::SynchronizedObject {
 public:
  // The server's commands are answered with `commands`' dispatcher.
  Session(std::shared_ptr<Connection> connection, Poco::JSON::Object::Ptr kova_info,
          SessionAnnouncements& announcements, RunState& run, AgentCommands& commands);
  virtual ~Session() = default;

  // Runs until the connection ends or the application stops.
  void request_loop();
  void handle_request();
  void requestForNativeApp(const std::shared_ptr<Message>& message);
  // "SecurityAsset" and "PrinterInfo" unless `announcements` has this
  // session id, then "ScaleUpdate".
  void send_initial_state();
  void send_printer_info();

 private:
  std::string session_id() const;
  void send(const Poco::JSON::Object::Ptr& message);
  npapi::plugin_interface& plugin();

  std::shared_ptr<Connection> _connection;
  Poco::JSON::Object::Ptr _kova_info;
  SessionAnnouncements& _announcements;
  RunState& _run;
  AgentCommands& _commands;
  std::optional<int32_t> _announced_weight;  // the weight send_initial_state sent
};

// A message object of the given command (members come out sorted).
Poco::JSON::Object::Ptr make_message(const std::string& command);

}  // namespace qrl
