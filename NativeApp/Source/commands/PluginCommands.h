#pragma once

// The one entry point for the server's plug-in command requests: a fixed
// table of 25 named commands, their arguments read from the request object,
// a one-entry result cache per command, and every failure turned into
// Poco::RuntimeException with a message and a code.
//
// Threads: requests are processed one at a time on the session's request
// thread. The agent holds its one dispatcher in AgentCommands.

#include "commands/CommandOptions.h"
#include "commands/plugin_interface.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrl {

class JSONPluginCommands;

// What a command answers: its result, and what the session does after it.
struct CommandReply {
  Poco::Dynamic::Var result;
  // Set when the command's result is kept out of the log; what the log
  // shows of the response is written with it.
  Poco::Dynamic::Var loggable_result;
  bool send_printer_info = false;  // "PrinterInfo" follows the response
};

using plugin_handler = void (*)(JSONPluginCommands& commands,
                                const Poco::JSON::Object::Ptr& request, CommandReply& reply);

// One row of the command table, with its one-entry result cache.
struct PluginCommand {
  const char* name;
  plugin_handler handler;
  bool result_caching;
  bool result_logging;
  Poco::Dynamic::Var last_request_id;
  Poco::Dynamic::Var last_result;
};

// One argument of a request: absent (no value), null (the kind's zero) or
// converted to the kind. With "plugin.remove_response_args" on, the key is
// removed from the request when the argument goes out of scope.
template <typename T>
class CommandArgument {
 public:
  CommandArgument(const Poco::JSON::Object::Ptr& request, std::string name, bool remove);
  ~CommandArgument();
  CommandArgument(const CommandArgument&) = delete;
  CommandArgument& operator=(const CommandArgument&) = delete;

  bool has_value() const { return _value.has_value(); }
  // Throws npapi::plugin_exception "Argument expected: <name>" when absent.
  const T& value() const;

 private:
  Poco::JSON::Object::Ptr _request;
  std::string _name;
  bool _remove;
  std::optional<T> _value;
};

class JSONPluginCommands {
 public:
  using plugin_factory =
      std::function<std::shared_ptr<npapi::plugin_interface>(int32_t* found_plugins)>;

  // Makes the plug-in interface with `make_plugin` (this system's own when
  // empty) and the table; throws when the plug-in interface cannot be made
  // or misses plug-ins.
  explicit JSONPluginCommands(const plugin_factory& make_plugin = {},
                              const CommandOptions& options = {});

  // Runs the request's command; a failure throws Poco::RuntimeException with
  // the message and code for the response. A request without a command
  // gets an empty reply.
  CommandReply process(const Poco::JSON::Object::Ptr& request);
  npapi::plugin_interface& plugin() { return *_plugin; }
  // Held by whoever uses the plug-in interface, which is made for one
  // thread at a time: the commands, and the printer watch's refresh.
  std::mutex& turn() { return _turn; }
  bool remove_response_args() const { return _options.remove_response_args; }

  ~JSONPluginCommands();

 private:
  PluginCommand* find(const std::string& name);
  void apply_overrides(const std::map<std::string, bool>& flags, bool PluginCommand::*flag);
  void run(const Poco::JSON::Object::Ptr& request, CommandReply& reply);

  int32_t _found_plugins = 0;
  std::shared_ptr<npapi::plugin_interface> _plugin;
  const CommandOptions _options;
  std::vector<PluginCommand> _table;
  std::mutex _turn;
};

// This system's plug-in interface (scale, printing, self-update), as a
// plugin_factory makes it: `found_plugins` gets the code of those found.
std::shared_ptr<npapi::plugin_interface> make_own_plugin(int32_t* found_plugins);

// The agent's one dispatcher: made on first use, made again at the next use
// after an attempt failed, destroyed with this (its plug-in interface closes
// the scale library then, so this must go before the process's exit).
//
// Threads: any; making the dispatcher is serialised.
class AgentCommands {
 public:
  explicit AgentCommands(JSONPluginCommands::plugin_factory make_plugin = {});
  ~AgentCommands();
  AgentCommands(const AgentCommands&) = delete;
  AgentCommands& operator=(const AgentCommands&) = delete;

  // The options the next dispatcher is made with.
  void set_options(CommandOptions options);
  // Throws when the dispatcher cannot be made.
  JSONPluginCommands& dispatcher();
  // Makes the dispatcher if needed; the missing-plug-in code (0 when all
  // plug-ins were found).
  int32_t check_plugins();
  // The last print command's result and time; empty while there is no
  // dispatcher (none is made for it).
  std::string last_print_result(std::chrono::system_clock::time_point& time) const;

 private:
  const JSONPluginCommands::plugin_factory _make_plugin;
  mutable std::mutex _mutex;
  CommandOptions _options;
  std::unique_ptr<JSONPluginCommands> _dispatcher;
};

// Routes the plug-in layer's messages into the application log.
void plugin_log_callback(int level, const char* text);

}  // namespace qrl
