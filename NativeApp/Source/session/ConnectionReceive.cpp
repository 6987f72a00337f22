// The receive side of a connection: waiting for frames and assembling them
// into whole messages.

#include "base/Text.h"
#include "session/Connection.h"

#include "logging/NativeAppLogging.h"

#include <Poco/Buffer.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketImpl.h>

namespace qrl {
namespace {

using Poco::Net::WebSocket;

// The bytes before the first NUL; `cut` tells whether there was one.
std::string cut_at_nul(const std::string& bytes, bool& cut) {
  const size_t nul = bytes.find('\0');
  cut = nul != std::string::npos;
  return cut ? bytes.substr(0, nul) : bytes;
}

}  // namespace

int64_t Connection::next_deadline_us() const {
  int64_t next = -1;
  const int64_t answer_deadline = _answer_deadline_us;
  const int64_t answer =
      answer_deadline == 0
          ? -1
          : std::max<int64_t>(0, answer_deadline - Poco::Timestamp().epochMicroseconds());
  for (int64_t candidate : {_idle_timeout.remaining(), _ping_timeout.remaining(), answer})
    if (candidate >= 0 && (next < 0 || candidate < next)) next = candidate;
  return next;
}

Connection::wait_result Connection::wait_for_frame() {
  // Sleeps until a frame, the next time-out or set_running: an idle
  // connection costs nothing, yet every change is seen at once.
  while (is_connected()) {
    if (_ws->available() > 0) return wait_result::ready;
    const auto waited = _waiter.wait(_ws->impl()->sockfd(), next_deadline_us());
    if (waited == platform::socket_waiter::ready) return wait_result::ready;
    if (_idle_timeout.expired())
      QRL_NOTICE("No commands for %s, closing connection",
                 duration_text(_idle_timeout.elapsed().totalMicroseconds()).c_str());
    else if (_ping_timeout.expired())
      QRL_NOTICE("No ping for %s, reconnecting",
                 duration_text(_ping_timeout.elapsed().totalMicroseconds()).c_str());
    if (!_running) return wait_result::stopped;
    const int64_t answer_deadline = _answer_deadline_us;
    if (answer_deadline != 0 && Poco::Timestamp().epochMicroseconds() >= answer_deadline)
      return wait_result::stopped;
  }
  return wait_result::stopped;
}

std::string Connection::get_frame(bool& continued) {
  std::string result;
  continued = false;
  if (!_running) return result;
  bool done = false;
  while (is_connected() && !done) {
    QRL_INFO("Waiting for frame");
    if (!_running) break;
    if (wait_for_frame() == wait_result::stopped) break;
    if (!_running || !is_connected()) break;
    try {
      done = read_frame(result, continued);
    } catch (const Poco::TimeoutException& e) {
      // The wait said a frame was there: a time-out now stalled in the middle
      // of it, and the rest of the stream is no longer in step.
      log_with_error_code(Poco::Message::PRIO_ERROR, error_session, e, __FILE__, __LINE__);
      mark_dropped();
      throw;
    } catch (const Poco::Net::ConnectionResetException& e) {
      log_with_error_code(Poco::Message::PRIO_ERROR, error_session, e, __FILE__, __LINE__);
      mark_dropped();
    } catch (const Poco::Exception& e) {
      // Whatever broke the read, the stream is no longer in step: the main
      // loop must reconnect rather than read on.
      log_with_error_code(Poco::Message::PRIO_ERROR, error_session, e, __FILE__, __LINE__);
      mark_dropped();
      throw;
    }
    if (!_running) break;
  }
  return result;
}

bool Connection::read_frame(std::string& result, bool& continued) {
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  const int n = _ws->receiveFrame(buffer, flags);
  if (n <= 0 && flags == 0) {
    QRL_WARNING("websocket available == 0 and nbytes == 0");
    mark_dropped();
    return false;
  }
  const int64_t seconds = _ping_timeout.elapsed().totalSeconds();
  _ping_timeout.reset();
  QRL_INFO("%d seconds since last Message received (including PING)", static_cast<int>(seconds));
  QRL_NOTICE(" ==> receiveFrame %s %s Length %d",
             frame_opcode_name(flags & WebSocket::FRAME_OP_BITMASK, "").c_str(),
             frame_flags_name(flags & 0xF0).c_str(), n);
  return handle_frame(flags, std::string(buffer.begin(), static_cast<size_t>(std::max(n, 0))),
                      result, continued);
}

bool Connection::handle_frame(int flags, std::string payload, std::string& result,
                              bool& continued) {
  const bool final_fragment = (flags & WebSocket::FRAME_FLAG_FIN) != 0;
  switch (flags & WebSocket::FRAME_OP_BITMASK) {
    case WebSocket::FRAME_OP_CONT: {
      continued = true;
      bool cut = false;
      payload = _message_cut ? std::string() : cut_at_nul(payload, cut);
      _message_cut = _message_cut || cut;
      result += payload;
      QRL_NOTICE(" ==> continue text \"%s\"", limit_frame_text(payload).c_str());
      break;
    }
    case WebSocket::FRAME_OP_TEXT:
      result = cut_at_nul(payload, _message_cut);
      QRL_NOTICE(" ==> receive text \"%s\"", limit_frame_text(result).c_str());
      break;
    case WebSocket::FRAME_OP_BINARY:
      QRL_WARNING("Warning: Binary frame unexpected");
      return false;
    case WebSocket::FRAME_OP_CLOSE:
      _disconnect_requested = true;
      return true;
    case WebSocket::FRAME_OP_PING: {
      // Control frames may arrive between the fragments of a message; they
      // are answered on their own and leave the message being assembled alone.
      ScopedLock lock(*this);
      send_frame(payload.data(), static_cast<int>(payload.size()),
                 WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
      ping();
      return false;
    }
    case WebSocket::FRAME_OP_PONG:
      return false;
    default:
      QRL_INFO("Warning: Frame op %d is unknown", flags & WebSocket::FRAME_OP_BITMASK);
      return false;
  }
  if (result.size() > _max_message_bytes) {
    QRL_LOG_CODE(
        Poco::Message::PRIO_ERROR, error_session,
        format_text("Message of more than %zu bytes refused; reconnecting", _max_message_bytes));
    result.clear();
    mark_dropped();
    return false;
  }
  return final_fragment;
}

std::string Connection::receive_text_frame(Poco::Timespan limit) {
  _answer_deadline_us = Poco::Timestamp().epochMicroseconds() + limit.totalMicroseconds();
  try {
    std::string text = receive_text_frame();
    _answer_deadline_us = 0;
    return text;
  } catch (...) {
    _answer_deadline_us = 0;
    throw;
  }
}

std::string Connection::receive_text_frame() {
  if (!_ws) throw Poco::NullPointerException("_ws");
  std::string text;
  while (true) {
    try {
      bool continued = false;
      text = get_frame(continued);
      break;
    } catch (const Poco::TimeoutException& e) {
      log_with_error_code(Poco::Message::PRIO_ERROR, error_websocket_timeout, e, __FILE__,
                          __LINE__);
    }
  }
  _idle_timeout.reset();
  ScopedLock lock(*this);
  log_json(text, "RECEIVE TEXT JSON");
  return text;
}

}  // namespace qrl
