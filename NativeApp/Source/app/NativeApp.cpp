/*
 * Poco Application subclass that makes its configuration the process-wide one and builds the
 * logging pipeline. That pipeline is a splitter channel with a formatted file channel, which
 * replays records kept before the file opened. main then runs the agent's sessions. Any exception
 * from that work is logged as fatal, and main still returns _exit_code.
 */
#include "app/NativeApp.h"

#include "app/imessage.h"
#include "base/AppConfig.h"
#include "commands/plugin_interface_mac.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/PatternFormatter.h>

#include <mutex>

#include <algorithm>

namespace qrl {

// Registered at construction, so code that reads through app_config sees this application's
// configuration before initialize runs.
NativeApp::NativeApp(Agent& agent) : _agent(agent) {
  set_app_config(&config());
}

NativeApp::~NativeApp() {
  // The logger pointer is cleared before the logger's owner goes away.
  set_app_logger(nullptr);
  // A test may have made the next application already.
  if (&app_config() == &config()) set_app_config(nullptr);
}

std::string NativeApp::version() const {
  return application_version();
}

std::string NativeApp::notice() const {
  return notice_text();
}

void NativeApp::initialize(Poco::Util::Application& self) {
  scoped_os_logger trace("NativeApp::initialize");
  Poco::Util::Application::initialize(self);
  set_up_logging();
}

void NativeApp::set_up_logging() {
  // Only the start-up logger is replaced, by the one that application.logger names.
  if (logger().name() == "ApplicationStartup")
    setLogger(Poco::Logger::get(config().getString("application.logger", "Application")));
  std::vector<Poco::Message> early;
  // Only the first call builds the splitter and the file and takes the early records. A later
  // call, such as initialize after a front end already ran this, only reapplies the channel and
  // level: no second file is opened and nothing is replayed twice.
  if (_splitter.isNull()) {
    _splitter = new QRLSplitterChannel;
    const std::string path = prepare_log_file(config(), log_folder());
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    file->setProperty("path", path);
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty(
        "pattern", config().getString("logging.long_format", "KOVA: %L%Y-%m-%d %H:%M:%S [%I] %t"));
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, file));
    _splitter->addChannel(formatting);
    early = take_early_records();
  }
  logger().setChannel(_splitter);
  // The level comes from logging.level, with 1 as the fallback; the replay below filters the early
  // records by it.
  logger().setLevel(level_from_config(config(), "logging.level", 1));
  set_app_logger(&logger());
  // What was logged before the file opened (configuration, a sign-in on the
  // terminal), at the level the configuration asks for.
  for (const Poco::Message& record : early)
    if (logger().is(record.getPriority())) _splitter->log(record);
  // A line of 40 '=' frames the start-up banner in the log.
  const std::string rule(40, '=');
  QRL_INFO("%s", rule.c_str());
  log_banner("CONNECT STARTUP", true);
  QRL_INFO("%s", rule.c_str());
  // count() reports the splitter's channels, so any channels added before this point are counted
  // too.
  QRL_INFO("Logging system initialized: %d channels", _splitter->count());
}

int NativeApp::main(const std::vector<std::string>& /*args*/) {
  scoped_os_logger trace("NativeApp::main");
  QRL_INFO("NativeApp %s %s", version().c_str(), notice().c_str());
  try {
    _agent.commands().check_plugins();
    dump_system_properties(config());
    // Once per process: an installer started in an earlier signed-in period
    // of this one may still be reading its download.
    static std::once_flag old_updates;
    // remove_update_folders runs once per process, even when main runs again in a later signed-in
    // period.
    std::call_once(old_updates, remove_update_folders);
    main_loop();
  } catch (const Poco::Exception& e) {
    QRL_FATAL("%s", e.displayText().c_str());
  } catch (...) {
    QRL_FATAL("unknown exception");
  }
  return _exit_code;
}

// Virtual, so a subclass can replace the run; the splitter is handed to the agent's sessions.
void NativeApp::main_loop() {
  _agent.run_sessions(_splitter);
}

}  // namespace qrl
