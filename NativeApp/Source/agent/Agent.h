#pragma once

// The agent: the parts that live as long as the process, built and owned in
// one place. Each front end makes one and hands it down: the sign-in
// controller builds its applications with it, and their sessions answer the
// server's commands with its dispatcher. It goes before the process ends,
// closing the scale library while that is still whole.
//
// Threads: any; each part says how it is shared.

#include "commands/PluginCommands.h"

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

 private:
  AgentCommands _commands;
};

}  // namespace qrl
