#pragma once

// The agent's configuration as typed options, one struct per role. The
// configuration files are read here once; no other code looks a key up.

#include "commands/CommandOptions.h"
#include "logging/NativeAppLogging.h"
#include "session/SessionOptions.h"

#include <string>

namespace Poco {
namespace Util {
class AbstractConfiguration;
}  // namespace Util
}  // namespace Poco

namespace qrl {

// The service's addresses the sign-in uses.
struct SignInOptions {
  std::string authorize_url;        // "urls.authenticate_device"
  std::string go_offline_url;       // "urls.go_offline"
  std::string webpostage_url;       // "urls.webpostage"
  std::string forgot_username_url;  // "urls.forgot_username"
  std::string forgot_password_url;  // "urls.forgot_password"
  // "urls.get_webpostage_url": asked for the signed-in user's page.
  std::string webpostage_address_url;
};

// What the front ends take from the configuration.
struct ShellOptions {
  bool autostart = true;                      // "shell.autostart"
  int outage_notice_seconds = 60;             // "shell.outage_notice_seconds", at least 1
  std::string open_url_command = "xdg-open";  // "shell.open_url_command"
  std::string launch_name;                    // "Resources.Launch_App_Name"; empty: the brand's
  std::string brand_name = "Quorlin";         // "Resources.Brand_Name": the tray's icons
};

struct AgentOptions {
  LogContent log_content;  // set for the process's log by load_application
  CommandOptions commands;
  SessionOptions session;
  SignInOptions sign_in;
  ShellOptions shell;
};

// Reads the options from a loaded configuration. A value that cannot be read
// as its type is logged and left at its default, except where the member says
// otherwise.
AgentOptions read_agent_options(const Poco::Util::AbstractConfiguration& config);

}  // namespace qrl
