#pragma once

// The agent's configuration as typed options, one struct per role. The
// configuration files are read here once; no other code looks a key up.

#include "commands/CommandOptions.h"
#include "session/SessionOptions.h"

namespace Poco {
namespace Util {
class AbstractConfiguration;
}  // namespace Util
}  // namespace Poco

namespace qrl {

struct AgentOptions {
  CommandOptions commands;
  SessionOptions session;
};

// Reads the options from a loaded configuration. A value that cannot be read
// as its type is logged and left at its default, except where the member says
// otherwise.
AgentOptions read_agent_options(const Poco::Util::AbstractConfiguration& config);

}  // namespace qrl
