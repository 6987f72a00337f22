#include "app/NativeApp.h"

#include "app/imessage.h"
#include "base/AppConfig.h"
#include "commands/plugin_interface_mac.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"
#include "session/Connection.h"
#include "session/SessionManager.h"
#include "settings/LocalStorage.h"

#include <Poco/AutoPtr.h>
#include <Poco/DateTime.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LocalDateTime.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Thread.h>

#include <algorithm>

namespace qrl {

NativeApp::NativeApp(Agent& agent)
    : _agent(agent),
      _notification_center(std::make_shared<Poco::NotificationCenter>()),
      _sleep([this](int64_t ms) { pause(ms); }) {
  set_app_config(&config());
}

NativeApp::~NativeApp() {
  set_app_logger(nullptr);
  set_app_config(nullptr);
}

void NativeApp::set_running(bool flag) {
  _running = flag;
  _flags.connect_running = flag;
  _flags.session_running = flag;
  {
    std::lock_guard<std::mutex> lock(_connection_lock);
    if (_connection) _connection->set_running(flag);
  }
  // Taken and released so that a pause cannot miss the change between its
  // check and its wait.
  { std::lock_guard<std::mutex> lock(_pause_lock); }
  _pause_end.notify_all();
}

void NativeApp::pause(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(_pause_lock);
  _pause_end.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return !should_run(); });
}

bool NativeApp::pause_while_running(int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(_pause_lock);
  return !_pause_end.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return !_running.load(); });
}

std::string NativeApp::version() const {
  return application_version();
}

std::string NativeApp::notice() const {
  return notice_text();
}

int64_t NativeApp::wait_time(int base_seconds, int divisor) const {
  std::string customer_number;
  if (Poco::AutoPtr<KOVAV3Data> store = _agent.settings()) {
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    customer_number = store->CustID;
  }
  return qrl::wait_time(customer_number, base_seconds, divisor);
}

void NativeApp::initialize(Poco::Util::Application& self) {
  scoped_os_logger trace("NativeApp::initialize");
  Poco::Util::Application::initialize(self);
  _flags.session_running = true;
  _flags.connect_running = true;
  set_up_logging();
}

void NativeApp::set_up_logging() {
  if (logger().name() == "ApplicationStartup")
    setLogger(Poco::Logger::get(config().getString("application.logger", "Application")));
  std::vector<Poco::Message> early;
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
  logger().setLevel(level_from_config(config(), "logging.level", 1));
  set_app_logger(&logger());
  // What was logged before the file opened (configuration, a sign-in on the
  // terminal), at the level the configuration asks for.
  for (const Poco::Message& record : early)
    if (logger().is(record.getPriority())) _splitter->log(record);
  const std::string rule(40, '=');
  QRL_INFO("%s", rule.c_str());
  log_banner("CONNECT STARTUP", true);
  QRL_INFO("%s", rule.c_str());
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
    std::call_once(old_updates, remove_update_folders);
    main_loop();
  } catch (const Poco::Exception& e) {
    QRL_FATAL("%s", e.displayText().c_str());
  } catch (...) {
    QRL_FATAL("unknown exception");
  }
  return _exit_code;
}

std::optional<std::chrono::steady_clock::time_point> NativeApp::without_session_since() const {
  const int64_t since = _without_session_since.load();
  if (since == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(since));
}

void NativeApp::mark_without_session(bool without) {
  using namespace std::chrono;
  _without_session_since =
      without ? duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() : 0;
}

void NativeApp::main_loop() {
  scoped_os_logger trace("main_loop");
  mark_without_session(true);
  struct run_end {
    NativeApp& app;
    ~run_end() { app.mark_without_session(false); }
  } end{*this};
  const int retries = config().getInt("connection.reconnect_retries", 3);
  _flags.stop_requested = false;
  int attempt = 0;
  int base = 10;
  reconnect_pacer pacer;
  while (should_run()) {
    auto manager = std::make_shared<SessionManager>(_notification_center, _splitter, _announcements,
                                                    _flags, _agent.commands(), _agent.settings());
    int saved = attempt;
    manager->prepare("connect");
    bool reconnecting = false;
    bool again;
    do {
      again = false;
      const auto started = reconnect_pacer::clock::now();
      std::chrono::milliseconds pace(0);
      std::shared_ptr<Connection> connection = manager->connect(1);
      {
        std::lock_guard<std::mutex> lock(_connection_lock);
        _connection = connection;
        // A sign-out between connect and here must still reach the wait.
        if (_connection) _connection->set_running(_running);
      }
      if (connection) {
        log_banner("Connected to KOVA server", false);
        if (logger().debug()) connection->dump_properties();
        std::shared_ptr<Session> session = manager->authenticate(connection, reconnecting, retries);
        if (session) {
          log_banner("Authenticated", false);
          saved = 0;
          base = 10;
          mark_without_session(false);
          session->request_loop();
          mark_without_session(true);
        }
        const bool timed_out =
            connection->ping_timeout().expired() || connection->idle_timeout().expired();
        reconnecting = timed_out || connection->is_dropped();
        if (!_flags.stop_requested && should_run() &&
            (connection->is_reconnect_requested() || reconnecting)) {
          QRL_NOTICE("Auto-Reconnect");
          again = true;
          pace = pacer.session_ended(started, reconnect_pacer::clock::now());
        }
      }
      {
        std::lock_guard<std::mutex> lock(_connection_lock);
        _connection.reset();
      }
      connection.reset();
      if (again && pace.count() > 0) {
        QRL_NOTICE("Sessions keep ending soon after they start; next attempt in %lld ms",
                   static_cast<long long>(pace.count()));
        _sleep(pace.count());
        again = should_run();
      }
    } while (again);
    if (should_run()) _sleep(wait_time(base, 10));
    base = saved < 2 ? 30 : 60;
    attempt = saved + 1;
  }
}

}  // namespace qrl
