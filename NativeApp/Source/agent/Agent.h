#pragma once

// The agent: the parts that live as long as the process, built and owned in
// one place. Each front end makes one and hands it down: the sign-in
// controller gives it the settings store it loads and builds its
// applications with it; their sessions answer the server's commands with its
// dispatcher and announce themselves with its stored sign-in. It goes before
// the process ends, closing the scale library while that is still whole.
//
// Threads: any; each part says how it is shared.

#include "commands/PluginCommands.h"
#include "settings/LocalStorage.h"

#include <Poco/AutoPtr.h>

#include <mutex>
#include <utility>

namespace qrl {

class Agent {
 public:
  // `make_plugin` makes the plug-in interface (this system's own when empty).
  explicit Agent(JSONPluginCommands::plugin_factory make_plugin = {})
      : _commands(std::move(make_plugin)) {}
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  AgentCommands& commands() { return _commands; }
  const AgentCommands& commands() const { return _commands; }

  // The settings store of the signed-in state, once the sign-in controller
  // has loaded it (null before). Any thread.
  void set_settings(Poco::AutoPtr<KOVAV3Data> store) {
    std::lock_guard<std::mutex> lock(_settings_lock);
    _settings = std::move(store);
  }
  Poco::AutoPtr<KOVAV3Data> settings() const {
    std::lock_guard<std::mutex> lock(_settings_lock);
    return _settings;
  }

 private:
  AgentCommands _commands;
  mutable std::mutex _settings_lock;
  Poco::AutoPtr<KOVAV3Data> _settings;
};

}  // namespace qrl
