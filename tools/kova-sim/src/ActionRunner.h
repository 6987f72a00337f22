#pragma once

// Performs the scripted actions on a connection: the table of action types
// ("send", "request", "session_expired", "error", "ping", "pong", "close",
// "fragmented", "large", "nul_trailing", "frame", "drop", "pause") and what
// each sends. Runs on the connection's thread.

#include "Link.h"
#include "Settings.h"

#include <string>

namespace kovasim {

struct ActionOutcome {
  bool connection_ended = false;  // the action closed the socket ("drop")
  long pause_ms = 0;              // hold further actions this long ("pause")
};

// True for the names of the table; the control interface refuses others.
bool is_action_type(const std::string& type);

// Performs one action; failures raise the framework's exceptions.
ActionOutcome run_action(Link& link, const JObject& action, const Behaviour& behaviour);

}  // namespace kovasim
