#pragma once

// One open WebSocket to the server: reads whole text messages frame by frame
// while watching the ping and idle time-outs, answers pings, sends frames
// under the connection lock, records why the link ended and closes it with a
// reason. While it lives, log records are also posted to the server.
//
// Threads: the application thread receives and closes; any thread may send
// (frames never interleave); the UI thread calls set_running.

#include "logging/QRLSplitterChannel.h"
#include "net/QRLServerChannel.h"
#include "platform/SocketWait.h"

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/NObserver.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Notification.h>
#include <Poco/NotificationCenter.h>
#include <Poco/SynchronizedObject.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <memory>
#include <string>

namespace qrl {

// A named, switchable time-out. Its values are atomic: the sending threads
// restart it while the receiving thread tests it.
class Timeout {
 public:
  explicit Timeout(std::string name);
  Timeout(std::string name, Poco::Timespan interval);

  void set_enabled(bool flag);
  void set_interval(Poco::Timespan interval);
  void set_minutes(int64_t n) { set_interval(Poco::Timespan(n * 60 * 1000000)); }
  void set_seconds(int64_t n) { set_interval(Poco::Timespan(n * 1000000)); }
  void set_milliseconds(int64_t n) { set_interval(Poco::Timespan(n * 1000)); }
  void set_microseconds(int64_t n) { set_interval(Poco::Timespan(n)); }
  void reset();
  Poco::Timespan elapsed() const;
  bool expired() const;
  // Microseconds until expiry; -1 when it can never expire.
  int64_t remaining() const;

  bool enabled() const { return _enabled; }
  Poco::Timespan interval() const { return Poco::Timespan(_interval.load()); }

 private:
  std::atomic<int64_t> _interval{0};
  std::atomic<int64_t> _start{0};
  std::atomic<bool> _enabled{false};
  std::string _name;
};

// The ping time-out for the server's interval and multiplier: their product
// cut to whole seconds, 0 (none) for a negative or non-finite one, at most a day.
int64_t ping_timeout_seconds(int64_t interval, double multiplier);

class NewActionNotification : public Poco::Notification {
 public:
  explicit NewActionNotification(std::string action) : _action(std::move(action)) {}
  const std::string& action() const { return _action; }

 private:
  std::string _action;
};

// Registers itself with the center for its lifetime.
template <class C, class N>
class AutoObserver : public Poco::NObserver<C, N> {
 public:
  AutoObserver(std::shared_ptr<Poco::NotificationCenter> center, C& object,
               typename Poco::NObserver<C, N>::Callback method)
      : Poco::NObserver<C, N>(object, method), _center(std::move(center)) {
    if (_center) _center->addObserver(*this);
  }
  ~AutoObserver() override {
    if (_center) _center->removeObserver(*this);
  }

 private:
  std::shared_ptr<Poco::NotificationCenter> _center;
};

class Connection : public Poco::SynchronizedObject {
 public:
  // ws and splitter must not be empty ("ws", "_splitter").
  Connection(std::shared_ptr<Poco::Net::WebSocket> ws, std::string server_url,
             std::shared_ptr<Poco::NotificationCenter> notification_center,
             Poco::AutoPtr<QRLSplitterChannel> splitter);
  virtual ~Connection();

  void send_text_frame(const std::string& text, const std::string& log_text);
  void send_frame(const void* bytes, int length, int flags);
  // Waits for and returns one complete message (empty when the connection
  // stops); continued tells whether it came in fragments.
  std::string get_frame(bool& continued);
  std::string receive_text_frame();
  // As receive_text_frame, but gives up (empty text, link kept) when no
  // message has arrived within `limit`: a server that never answers must not
  // hold the agent for ever.
  std::string receive_text_frame(Poco::Timespan limit);
  void ping();
  void configure_ping(const Poco::JSON::Object::Ptr& answer);
  void close();

  bool is_connected() const;
  bool is_dropped() const;
  bool is_disconnect_requested() const;
  bool is_reconnect_requested() const;
  void set_running(bool flag);
  void dump_properties();
  void on_new_action(const Poco::AutoPtr<NewActionNotification>& notification);

  const Timeout& ping_timeout() const { return _ping_timeout; }
  const Timeout& idle_timeout() const { return _idle_timeout; }
  const std::string& server_url() const { return _server_url; }
  // The reason close() gives (empty while nothing ended the link).
  std::string close_reason() const;

 private:
  enum class wait_result { ready, stopped };
  wait_result wait_for_frame();
  // Reads one frame; returns true when a data message is complete.
  bool read_frame(std::string& result, bool& continued);
  bool handle_frame(int flags, std::string payload, std::string& result, bool& continued);
  void mark_dropped() { _dropped = true; }
  int64_t next_deadline_us() const;

  Timeout _idle_timeout{"idle_timeout"};
  Timeout _ping_timeout{"ping_timeout"};
  std::string _server_url;
  std::shared_ptr<Poco::Net::WebSocket> _ws;
  std::shared_ptr<Poco::NotificationCenter> _notification_center;
  Poco::AutoPtr<QRLSplitterChannel> _splitter;
  Poco::AutoPtr<QRLServerChannel> _server_channel;
  Poco::AutoPtr<Poco::AsyncChannel> _async_channel;
  std::atomic<bool> _dropped{false};
  std::atomic<bool> _disconnect_requested{false};
  std::atomic<bool> _reconnect_requested{false};
  std::atomic<bool> _running{true};
  std::atomic<int64_t> _answer_deadline_us{0};  // 0: none
  size_t _max_message_bytes;
  // A NUL byte ends the message being assembled: its later fragments add nothing.
  bool _message_cut = false;
  platform::socket_waiter _waiter;
  std::unique_ptr<AutoObserver<Connection, NewActionNotification>> _observer;
};

}  // namespace qrl
