/*
 * Holds the agent's shared state and runs its session loop. Options, settings and the current
 * connection each sit behind their own mutex, while the signed-in flag and the no-session time are
 * atomics. run_sessions builds a SessionManager for each outer pass, then connects, authenticates
 * and serves requests. After a drop, a time-out or a reconnect request it reconnects at once,
 * paced by reconnect_pacer; otherwise it waits a per-customer slot before the next pass.
 * set_running reaches both the run state and the current connection, so a stop also ends a session
 * in progress.
 */
#include "agent/Agent.h"

#include "agent/ReconnectPacing.h"
#include "logging/NativeAppLogging.h"
#include "session/Connection.h"
#include "session/SessionManager.h"

namespace qrl {

// The default sleep pauses on the run state; tests replace it through set_sleep_function.
Agent::Agent(JSONPluginCommands::plugin_factory make_plugin)
    : _commands(std::move(make_plugin)),
      _notification_center(std::make_shared<Poco::NotificationCenter>()),
      _sleep([this](int64_t ms) { _run.pause(ms); }) {}

Agent::~Agent() = default;

void Agent::set_options(AgentOptions options) {
  // The command options are passed on before the lock is taken; only the stored copy is guarded.
  _commands.set_options(options.commands);
  std::lock_guard<std::mutex> lock(_options_lock);
  _options = std::move(options);
}

AgentOptions Agent::options() const {
  std::lock_guard<std::mutex> lock(_options_lock);
  return _options;
}

void Agent::set_settings(Poco::AutoPtr<KOVAV3Data> store) {
  std::lock_guard<std::mutex> lock(_settings_lock);
  _settings = std::move(store);
}

Poco::AutoPtr<KOVAV3Data> Agent::settings() const {
  std::lock_guard<std::mutex> lock(_settings_lock);
  return _settings;
}

void Agent::set_running(bool running) {
  _run.set_running(running);
  std::lock_guard<std::mutex> lock(_connection_lock);
  if (_connection) _connection->set_running(running);
}

void Agent::set_connection(std::shared_ptr<Connection> connection) {
  std::lock_guard<std::mutex> lock(_connection_lock);
  _connection = std::move(connection);
  // A stop between connect and here must still reach the session's wait.
  if (_connection) _connection->set_running(_run.running());
}

int64_t Agent::wait_time(int base_seconds, int divisor) const {
  std::string customer_number;
  if (Poco::AutoPtr<KOVAV3Data> store = settings()) {
    // CustID is read under the store's own lock, since other threads may write it.
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    customer_number = store->CustID;
  }
  return qrl::wait_time(customer_number, base_seconds, divisor);
}

std::optional<std::chrono::steady_clock::time_point> Agent::without_session_since() const {
  const int64_t since = _without_session_since.load();
  // 0 means no session; any other value is turned back into a steady-clock time point.
  if (since == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(since));
}

void Agent::mark_without_session(bool without) {
  using namespace std::chrono;
  _without_session_since =
      without ? duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() : 0;
}

void Agent::run_sessions(Poco::AutoPtr<QRLSplitterChannel> splitter) {
  scoped_os_logger trace("main_loop");
  mark_without_session(true);
  // Clears the no-session mark on every way out of the run, exceptions included.
  struct run_end {
    Agent& agent;
    ~run_end() { agent.mark_without_session(false); }
  } end{*this};
  // The options are copied once, so changes made during a run apply only to the next one.
  const SessionOptions options = this->options().session;
  _run.clear_stop_request();
  int attempt = 0;
  int base = 10;
  reconnect_pacer pacer;
  while (_run.should_run()) {
    auto manager = std::make_shared<SessionManager>(options, _notification_center, splitter,
                                                    _announcements, _run, _commands, settings());
    // saved is the attempt count for this pass; a successful authentication resets it to 0.
    int saved = attempt;
    manager->prepare("connect");
    bool reconnecting = false;
    bool again;
    do {
      again = false;
      const auto started = reconnect_pacer::clock::now();
      std::chrono::milliseconds pace(0);
      std::shared_ptr<Connection> connection = manager->connect(1);
      // Published even when null, so set_running reaches whichever connection is in use and a stop
      // set earlier is passed on.
      set_connection(connection);
      if (connection) {
        log_banner("Connected to KOVA server", false);
        if (app_logger().debug()) connection->dump_properties();
        std::shared_ptr<Session> session =
            manager->authenticate(connection, reconnecting, options.reconnect_retries);
        if (session) {
          log_banner("Authenticated", false);
          saved = 0;
          base = 10;
          mark_without_session(false);
          session->request_loop();
          mark_without_session(true);
        }
        // An expired ping or idle time-out counts as a drop, and the next authentication is told
        // it is a reconnect.
        const bool timed_out =
            connection->ping_timeout().expired() || connection->idle_timeout().expired();
        reconnecting = timed_out || connection->is_dropped();
        if (_run.should_run() && (connection->is_reconnect_requested() || reconnecting)) {
          QRL_NOTICE("Auto-Reconnect");
          again = true;
          // The pacer returns a delay when sessions end soon after they start; 0 means reconnect
          // at once.
          pace = pacer.session_ended(started, reconnect_pacer::clock::now());
        }
      }
      // Cleared before the connection is released, so set_running no longer reaches it.
      set_connection(nullptr);
      connection.reset();
      if (again && pace.count() > 0) {
        QRL_NOTICE("Sessions keep ending soon after they start; next attempt in %lld ms",
                   static_cast<long long>(pace.count()));
        _sleep(pace.count());
        // A stop during the pause ends the inner loop.
        again = _run.should_run();
      }
    } while (again);
    // The base passed to wait_time runs 10, 30, 30, 60, 60 seconds over consecutive failed passes:
    // saved 0 and 1 set 30 and saved 2 or more sets 60. An authenticated session sets 10 again for
    // the wait that follows it.
    if (_run.should_run()) _sleep(wait_time(base, 10));
    base = saved < 2 ? 30 : 60;
    attempt = saved + 1;
  }
}

}  // namespace qrl
