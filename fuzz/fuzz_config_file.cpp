// Configuration files (NativeApp.json, <login name>.json, SSO.json): a file
// the loader accepts must leave a configuration that every later read can
// use, as the agent reads it: each key with its default, the agent's options,
// the print command keys, log levels and the single-sign-on page.

#include "FuzzSupport.h"
#include "agent/AgentOptions.h"
#include "app/NativeApp.h"
#include "logging/NativeAppLogging.h"
#include "printing/PrintCommandKeys.h"

#include <Poco/Util/Application.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Reads every key below `prefix` as text with a default, as the agent's
// read sites do. A member named "" or holding a dot leads back to a node
// already seen ("a..b" is "a.b"): the walk does not follow it, or a file of
// 80 bytes would take 2^64 steps.
void read_all(const Poco::Util::AbstractConfiguration& config, const std::string& prefix,
              int depth) {
  if (depth > 64) return;
  Poco::Util::AbstractConfiguration::Keys keys;
  config.keys(prefix, keys);
  for (const auto& key : keys) {
    const std::string name = prefix.empty() ? key : prefix + "." + key;
    (void)config.getString(name, "");
    (void)config.has(name);
    if (key.empty() || key.find('.') != std::string::npos) continue;
    read_all(config, name, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qrl::fuzz::scratch("SSO.json");
  qrl::fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  Poco::AutoPtr<Poco::Util::Application> app(new Poco::Util::Application);
  if (!qrl::load_config_file(*app, path)) return 0;  // refused and logged
  try {
    Poco::Util::AbstractConfiguration& config = app->config();
    read_all(config, "", 0);
    (void)config.getString("urls.authenticate_device", "");
    (void)config.getBool("connection.verify_peer", true);
    (void)config.getInt("connection.http_timeout_seconds", 30);
    (void)qrl::level_from_config(config, "logging.level", Poco::Message::PRIO_INFORMATION);
    (void)qrl::PrintCommandKeys::from_config(config);
    (void)qrl::read_agent_options(config);  // logs what it cannot read, never throws
    std::string url;
    qrl::sso_login_url(*app, url);
  } catch (const Poco::Exception& e) {
    // A value of the wrong kind throws a syntax error where it is read;
    // anything else means the accepted file broke the configuration.
    if (dynamic_cast<const Poco::SyntaxException*>(&e)) return 0;
    qrl::fuzz::fail("an accepted file breaks configuration reads: %s", e.displayText().c_str());
  }
  return 0;
}
