/*
 * Owns one WebSocket link to the server and handles sending frames, pings, the idle and ping
 * timeouts, and closing. The constructor registers an observer for new-action notifications and
 * adds a queued server log channel to the splitter; the destructor closes the link and undoes
 * both. Sends and state queries take the object's own lock through held. A failed send marks the
 * link dropped and wakes the waiter so the receive side learns of it. close picks a reason from
 * the flags, shuts the socket down and releases it.
 */
#include "session/Connection.h"
#include "base/Text.h"

#include "logging/NativeAppLogging.h"

#include <Poco/Buffer.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <cmath>

namespace qrl {
namespace {

using Poco::Net::WebSocket;

// Every frame sent carries FIN, so each one is a whole message.
constexpr int k_fin = WebSocket::FRAME_FLAG_FIN;

// The connection lock from const accessors (the object's own lock is const).
class held {
 public:
  // Locks on construction and unlocks on destruction, so an exception still releases the lock.
  explicit held(const Poco::SynchronizedObject& object) : _object(object) { _object.lock(); }
  ~held() { _object.unlock(); }

 private:
  const Poco::SynchronizedObject& _object;
};

template <class T>
void check_not_null(const T& pointer, const char* name) {
  if (!pointer) throw Poco::NullPointerException(name);
}

}  // namespace

// --- Connection ---------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<WebSocket> ws, std::string server_url,
                       std::shared_ptr<Poco::NotificationCenter> notification_center,
                       Poco::AutoPtr<QRLSplitterChannel> splitter, SessionOptions options)
    : _server_url(std::move(server_url)),
      _ws(std::move(ws)),
      _notification_center(std::move(notification_center)),
      _splitter(std::move(splitter)),
      _options(std::move(options)),
      _max_message_bytes(std::max<size_t>(1, _options.max_message_bytes)) {
  // These checks run before anything is registered, so a null socket or splitter throws with no
  // observer or channel left behind.
  check_not_null(_ws, "ws");
  check_not_null(_splitter, "_splitter");
  _observer = std::make_unique<AutoObserver<Connection, NewActionNotification>>(
      _notification_center, *this, &Connection::on_new_action);
  _idle_timeout.set_minutes(_options.idle_timeout_minutes);
  // The idle timeout has its length but stays off until it is enabled elsewhere.
  _idle_timeout.set_enabled(false);
  _idle_timeout.reset();
  _ping_timeout.reset();
  // A single frame may be as large as a whole message; the assembled message
  // is bounded again in read_frame.
  _ws->setMaxPayloadSize(static_cast<int>(std::min<size_t>(_max_message_bytes, INT32_MAX)));
  _server_channel = new QRLServerChannel(_options.log_to_server_url, _options.log_to_server_level);
  // The server channel is added to the splitter only through the queued wrapper.
  _async_channel = queued_server_channel(_server_channel);
  _splitter->addChannel(_async_channel);
}

Connection::~Connection() {
  try {
    // A destructor must not throw, so errors from close are dropped.
    close();
  } catch (...) {
  }
  // The channel is removed from the splitter before the queue is closed.
  if (_splitter && _async_channel) _splitter->removeChannel(_async_channel);
  if (_async_channel) _async_channel->close();
  _observer.reset();
}

bool Connection::is_connected() const {
  held lock(*this);
  // Connected needs a socket, no disconnect or drop flag, and neither timeout expired.
  return _ws && !_disconnect_requested && !_dropped && !_idle_timeout.expired() &&
         !_ping_timeout.expired();
}

bool Connection::is_dropped() const {
  held lock(*this);
  return _dropped;
}

bool Connection::is_disconnect_requested() const {
  held lock(*this);
  return _disconnect_requested;
}

bool Connection::is_reconnect_requested() const {
  held lock(*this);
  return _reconnect_requested;
}

void Connection::set_running(bool flag) {
  _running = flag;
  _waiter.wake();
}

void Connection::dump_properties() {
  held lock(*this);
  dump_socket_properties(_ws.get());
}

void Connection::on_new_action(const Poco::AutoPtr<NewActionNotification>& notification) {
  held lock(*this);
  // Any other action, or a null notification, clears the flag; "Reconnect" counts, because the
  // comparison ignores case.
  _reconnect_requested =
      !notification.isNull() && Poco::icompare(notification->action(), "reconnect") == 0;
  _waiter.wake();
}

void Connection::send_text_frame(const std::string& text, const std::string& log_text) {
  check_not_null(_ws, "_ws");
  // log_text, when given, is logged in place of the text actually sent.
  const std::string& shown = log_text.empty() ? text : log_text;
  if (_options.log_frames_as_csharp && app_logger().information())
    QRL_INFO("string s = %s;", quote_verbatim(shown).c_str());
  QRL_INFO("<==     send text \"%s\"", limit_frame_text(shown).c_str());
  // send_frame takes the lock itself; the lock below covers only log_json.
  send_frame(text.data(), static_cast<int>(text.size()), k_fin | WebSocket::FRAME_OP_TEXT);
  held lock(*this);
  log_json(text, "SEND TEXT JSON:");
}

void Connection::send_frame(const void* bytes, int length, int flags) {
  held lock(*this);
  check_not_null(_ws, "_ws");
  // The low four bits of flags hold the opcode and the next four the flag bits.
  QRL_NOTICE("<==     sendFrame %s %s Length %d", frame_opcode_name(flags & 15, "").c_str(),
             frame_flags_name(flags & 240).c_str(), length);
  try {
    _ws->sendFrame(bytes, length, flags);
  } catch (const Poco::Exception&) {
    // A send that failed or timed out may have left part of a frame behind:
    // the link cannot be used any more, and the receive side must learn it.
    mark_dropped();
    _waiter.wake();
    throw;
  }
  // Any successful send restarts the ping timeout.
  _ping_timeout.reset();
}

void Connection::ping() {
  held lock(*this);
  if (!is_connected()) return;
  // Sends the ping either as a JSON command in a text frame or as a WebSocket ping frame with a
  // 6-byte payload.
  if (_options.ping_as_kova_command) {
    send_text_frame("{\"command\":\"Ping\"}", "");
  } else {
    static const char payload[6] = {'p', 'i', 'n', 'g', 0, 0};
    send_frame(payload, sizeof payload, k_fin | WebSocket::FRAME_OP_PING);
  }
}

void Connection::configure_ping(const Poco::JSON::Object::Ptr& answer) {
  // The configured values win over the server's.
  int64_t interval = _options.ping_interval_seconds.value_or(0);
  double multiplier = _options.ping_interval_multiplier.value_or(0);
  try {
    if (!_options.ping_interval_seconds && answer && answer->has("KovaPingIntervalInSeconds"))
      interval = answer->getValue<int>("KovaPingIntervalInSeconds");
  } catch (const Poco::Exception&) {
    // An unreadable interval falls back to 0, and an unreadable multiplier to 2.
    interval = 0;
  }
  try {
    if (!_options.ping_interval_multiplier && answer && answer->has("KovaPingIntervalMultiplier"))
      multiplier = answer->getValue<double>("KovaPingIntervalMultiplier");
  } catch (const Poco::Exception&) {
    multiplier = 2;
  }
  _ping_timeout.set_seconds(ping_timeout_seconds(interval, multiplier));
  // The ping timeout is enabled only from here, once the server's answer is known.
  _ping_timeout.set_enabled(true);
  _ping_timeout.reset();
  _waiter.wake();
}

std::string Connection::close_reason() const {
  held lock(*this);
  // Checked in priority order, so a dropped link that also asked to reconnect reports "connection
  // dropped". The result is empty when no condition holds.
  if (_dropped) return "connection dropped";
  if (_reconnect_requested) return "reconnect";
  if (_disconnect_requested) return "disconnect";
  if (_idle_timeout.expired()) return "command timeout";
  if (_ping_timeout.expired()) return "ping timeout";
  if (!_running) return "User Stopped";
  return {};
}

void Connection::close() {
  held lock(*this);
  if (!_ws) return;
  const std::string reason = close_reason();
  try {
    _ws->shutdown(WebSocket::WS_NORMAL_CLOSE, reason);
  } catch (const Poco::Exception& e) {
    // A failed shutdown is logged, and the socket is still closed below.
    log_with_error_code(Poco::Message::PRIO_ERROR, error_websocket_timeout, e, __FILE__, __LINE__);
  }
  try {
    _ws->close();
  } catch (const Poco::Exception&) {
  }
  // With no socket, a later close returns at once and is_connected gives false.
  _ws.reset();
  log_banner("Disconnected from server (msg: " + reason + ")", false);
}

}  // namespace qrl
