#pragma once

// The agent: the parts that live as long as the process, built and owned in
// one place. Each front end makes one and hands it down: the sign-in
// controller gives it the settings store it loads, starts and stops its run,
// and has an application run it on a thread of its own; the run's sessions
// answer the server's commands with its dispatcher and announce themselves
// with its stored sign-in. It goes before the process ends, closing the
// scale library while that is still whole.
//
// Threads: any; each part says how it is shared. run_sessions() blocks on
// the thread that runs it for the whole signed-in period.

#include "agent/AgentOptions.h"
#include "commands/PluginCommands.h"
#include "logging/QRLSplitterChannel.h"
#include "session/RunState.h"
#include "session/Session.h"
#include "settings/LocalStorage.h"

#include <Poco/AutoPtr.h>
#include <Poco/NotificationCenter.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qrl {

class Connection;

class Agent {
 public:
  // `make_plugin` makes the plug-in interface (this system's own when empty).
  explicit Agent(JSONPluginCommands::plugin_factory make_plugin = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  AgentCommands& commands() { return _commands; }
  const AgentCommands& commands() const { return _commands; }

  // The options read from the configuration (read_agent_options), the
  // defaults until they are set. Any thread; a run takes them at its start.
  void set_options(AgentOptions options);
  AgentOptions options() const;

  // The settings store of the signed-in state, once the sign-in controller
  // has loaded it (null before). Any thread.
  void set_settings(Poco::AutoPtr<KOVAV3Data> store);
  Poco::AutoPtr<KOVAV3Data> settings() const;

  // Whether the user is signed in, as the sign-in controller decided. Any
  // thread.
  void set_authorized(bool authorized) { _authorized = authorized; }
  bool is_authorized() const { return _authorized.load(); }

  // Starts or stops the run (any thread): a stop ends the session under way
  // and every pause between attempts.
  void set_running(bool running);
  bool is_running() const { return _run.running(); }
  bool is_stop_requested() const { return _run.stop_requested(); }
  RunState& run_state() { return _run; }
  // Waits up to milliseconds unless the run is or goes off: false when it
  // did (a sign-out or an exit while waiting).
  bool pause_while_running(int64_t milliseconds) { return _run.pause_while_running(milliseconds); }

  // Keeps a session with the server while the run goes on: connects,
  // authenticates, serves the session's requests, reconnects when the link
  // drops, and waits this user's slot after a failed attempt. Returns once
  // the run is stopped or the server expired the session. `splitter` is the
  // log that sessions add the server's log channel to.
  void run_sessions(Poco::AutoPtr<QRLSplitterChannel> splitter);
  // While run_sessions() keeps trying to reach the service: since when no
  // session has been up (the run's start, or the end of the last session).
  // Empty while a session is up and outside a run. Any thread.
  std::optional<std::chrono::steady_clock::time_point> without_session_since() const;
  // What asks a session for an action ("reconnect").
  std::shared_ptr<Poco::NotificationCenter> notification_center() const {
    return _notification_center;
  }

  // The wait before the next attempt for the stored customer number.
  int64_t wait_time(int base_seconds, int divisor) const;
  // How run_sessions() waits between attempts (milliseconds); tests replace it.
  using sleep_function = std::function<void(int64_t milliseconds)>;
  void set_sleep_function(sleep_function sleep) { _sleep = std::move(sleep); }

 private:
  void mark_without_session(bool without);
  void set_connection(std::shared_ptr<Connection> connection);

  AgentCommands _commands;
  mutable std::mutex _options_lock;
  AgentOptions _options;
  mutable std::mutex _settings_lock;
  Poco::AutoPtr<KOVAV3Data> _settings;
  std::atomic<bool> _authorized{false};
  RunState _run;
  std::shared_ptr<Poco::NotificationCenter> _notification_center;
  SessionAnnouncements _announcements;  // across the run's sessions
  std::mutex _connection_lock;          // guards _connection against set_running
  std::shared_ptr<Connection> _connection;
  // Steady-clock milliseconds of without_session_since, 0 for none.
  std::atomic<int64_t> _without_session_since{0};
  sleep_function _sleep;
};

}  // namespace qrl
