#pragma once

// The application object: configuration, logging set-up, the start-up check
// and the loop that keeps a session with the server while the user is signed
// in. Created and configured on the UI thread; run() blocks on a background
// thread for the whole signed-in period.

#include "agent/Agent.h"
#include "app/NativeAppConfig.h"
#include "app/ReconnectPacing.h"
#include "logging/QRLSplitterChannel.h"
#include "session/RunFlags.h"
#include "session/Session.h"

#include <Poco/AutoPtr.h>
#include <Poco/NotificationCenter.h>
#include <Poco/Util/Application.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qrl {

class Connection;

class NativeApp : public Poco::Util::Application {
 public:
  // Runs the agent's sessions: its commands answer the server.
  explicit NativeApp(Agent& agent);
  ~NativeApp() override;

  // Thread-safe: called from the UI thread while run() is under way.
  void set_running(bool flag);
  bool is_running() const { return _running.load(); }
  bool is_stop_requested() const { return _flags.stop_requested.load(); }
  // What this application's sessions poll (the session sets stop_requested
  // when the server expires it).
  RunFlags& run_flags() { return _flags; }
  // While run() keeps trying to reach the service: since when no session has
  // been up (the run's start, or the end of the last session). Empty while a
  // session is up and outside a run. Any thread.
  std::optional<std::chrono::steady_clock::time_point> without_session_since() const;

  std::shared_ptr<Poco::NotificationCenter> notification_center() const {
    return _notification_center;
  }
  Poco::AutoPtr<QRLSplitterChannel> splitter() const { return _splitter; }

  virtual std::string version() const;
  virtual std::string notice() const;

  // The wait before the next attempt for the stored customer number.
  int64_t wait_time(int base_seconds, int divisor) const;

  // Builds the logging pipeline: a log file per launch under the splitter,
  // taking over the records kept until then (keep_early_records). Run by
  // initialize; a front end may run it earlier, once the configuration is
  // loaded, so that its sign-in is logged to the file too.
  void set_up_logging();

  // Waits up to milliseconds unless the running flag is or goes off: false
  // when it did (a sign-out or an exit while waiting).
  bool pause_while_running(int64_t milliseconds);

  // How main_loop waits between attempts (milliseconds); tests replace it.
  using sleep_function = std::function<void(int64_t milliseconds)>;
  void set_sleep_function(sleep_function sleep) { _sleep = std::move(sleep); }

 protected:
  void initialize(Poco::Util::Application& self) override;
  int main(const std::vector<std::string>& args) override;

  virtual void main_loop();
  bool should_run() const { return _running.load() && !_flags.stop_requested.load(); }
  // The default pause between attempts: ends early once the run should stop,
  // so quitting never waits out a minute's pause.
  void pause(int64_t milliseconds);

 private:
  Agent& _agent;
  std::shared_ptr<Poco::NotificationCenter> _notification_center;
  int32_t _exit_code = 0;
  std::mutex _connection_lock;  // guards _connection against set_running
  std::shared_ptr<Connection> _connection;
  std::atomic<bool> _running{false};
  // Steady-clock milliseconds of without_session_since, 0 for none.
  std::atomic<int64_t> _without_session_since{0};
  void mark_without_session(bool without);
  Poco::AutoPtr<QRLSplitterChannel> _splitter;
  RunFlags _flags;
  SessionAnnouncements _announcements;  // across this application's sessions
  sleep_function _sleep;
  std::mutex _pause_lock;
  std::condition_variable _pause_end;
};

}  // namespace qrl
