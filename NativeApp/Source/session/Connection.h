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
#include "session/AutoObserver.h"
#include "session/NewActionNotification.h"
#include "session/SessionOptions.h"
#include "session/Timeout.h"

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

class Connection : public Poco::SynchronizedObject {
 public:
  // ws and splitter must not be empty ("ws", "_splitter").
  Connection(std::shared_ptr<Poco::Net::WebSocket> ws, std::string server_url,
             std::shared_ptr<Poco::NotificationCenter> notification_center,
             Poco::AutoPtr<QRLSplitterChannel> splitter, SessionOptions options);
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
  const SessionOptions& options() const { return _options; }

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
  const SessionOptions _options;
  size_t _max_message_bytes;
  // A NUL byte ends the message being assembled: its later fragments add nothing.
  bool _message_cut = false;
  platform::socket_waiter _waiter;
  std::unique_ptr<AutoObserver<Connection, NewActionNotification>> _observer;
};

}  // namespace qrl
