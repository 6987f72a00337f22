/*
 * Runs one connection as a single-threaded polling loop. Each pass runs the queued actions that
 * are due, sends a server ping if one is due, then waits up to 20 ms for a frame and handles it.
 * Every step marks the end of the connection by setting _end, and the loop and later steps check
 * it, so nothing further is sent once the end is decided. Text and continuation frames are
 * assembled into messages and recorded with their wire-check problems, connect messages get the
 * configured answer, and pings and close frames are answered according to Settings.
 */
#include "WsSession.h"

#include "ActionRunner.h"
#include "WireCheck.h"

#include <Poco/Buffer.h>
#include <Poco/Net/NetException.h>

namespace kovasim {

using Poco::Net::WebSocket;

namespace {

// Bounds how long one pass waits for a frame, so due actions, server pings and a stopping
// simulator are noticed within about 20 ms.
const Poco::Timespan kPollSlice(0, 20 * 1000);

bool is_connect(const std::string& command) {
  return command == "ConnectNativeApp" || command == "ReconnectNativeApp";
}

// A configured connect_reply is sent whole in place of the built answer. Otherwise the two ping
// fields are included only when set.
JObject connected_answer(const Behaviour& behaviour) {
  if (behaviour.connect_reply) return behaviour.connect_reply;
  JObject answer = new_object();
  answer->set("command", "NativeAppConnected");
  answer->set("session_id", behaviour.session_id);
  if (behaviour.ping_interval_seconds)
    answer->set("KovaPingIntervalInSeconds", *behaviour.ping_interval_seconds);
  if (behaviour.ping_multiplier)
    answer->set("KovaPingIntervalMultiplier", *behaviour.ping_multiplier);
  return answer;
}

}  // namespace

WsSession::WsSession(WebSocket& ws, int conn, SimState& state)
    : _link(ws, conn, state.recorder), _state(state) {
  // Frames with a larger payload are refused by receiveFrame, which ends the session through the
  // exception handler in run.
  ws.setMaxPayloadSize(64 * 1024 * 1024);
}

std::string WsSession::run() {
  while (_end.empty()) {
    if (_state.stopping) {
      _end = "simulator stopping";
      break;
    }
    try {
      run_due_actions();
      if (_end.empty()) send_server_ping();
      if (_end.empty() && frame_ready()) read_frame();
    } catch (const Poco::Exception& e) {
      // Any Poco exception from a step ends the session, with its text as the reason.
      _end = "error: " + e.displayText();
    }
  }
  return _end;
}

void WsSession::run_due_actions() {
  for (;;) {
    // After an action with pause_ms 250 the next one waits at least 250 ms while frames are still
    // read. A default Timestamp holds its construction time, so the first action is due at once.
    if (Poco::Timestamp() < _actions_resume) return;
    JObject action = _state.actions.take(_link.conn());
    if (!action) return;
    JObject record = new_object();
    record->set("id", action->get("id"));
    record->set("type", action->get("type"));
    record->set("conn", _link.conn());
    try {
      ActionOutcome outcome = run_action(_link, action, _state.settings.behaviour());
      _actions_resume = Poco::Timestamp() + Poco::Timespan(outcome.pause_ms * 1000);
      record->set("status", "done");
      // A failed action is recorded as failed and leaves _actions_resume unchanged, so the next
      // queued action runs in the same pass.
      if (outcome.connection_ended) _end = "dropped by action " + to_text(action->get("id"));
    } catch (const Poco::Exception& e) {
      record->set("status", "failed");
      record->set("error", e.displayText());
    }
    _state.recorder.add("action", record);
    if (!_end.empty()) return;
  }
}

void WsSession::send_server_ping() {
  // Read on every pass so a configuration change applies at once. The timer starts when the
  // session is constructed, so with 5 the pings go out at about 5 s, 10 s, and so on.
  int seconds = _state.settings.behaviour().server_ping_seconds;
  if (seconds <= 0 || !_last_server_ping.isElapsed(Poco::Timespan(seconds, 0).totalMicroseconds()))
    return;
  _last_server_ping.update();
  _link.send_frame("kova", WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING, "server_ping");
}

// The socket may hold decrypted bytes that poll() cannot see, so ask the
// TLS layer first.
bool WsSession::frame_ready() {
  WebSocket& ws = _link.socket();
  return ws.available() > 0 || ws.poll(kPollSlice, Poco::Net::Socket::SELECT_READ);
}

void WsSession::read_frame() {
  // The buffer starts empty; receiveFrame sizes it to the frame's payload.
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  int n = 0;
  try {
    n = _link.socket().receiveFrame(buffer, flags);
  } catch (const Poco::Net::ConnectionResetException&) {
    _end = "connection reset by the agent";
    return;
  }
  // Zero bytes with no flags means the peer closed the TCP connection without a close frame of its
  // own.
  if (n == 0 && flags == 0) {
    _end = _link.close_sent() ? "closed after our close frame" : "connection closed by the agent";
    return;
  }
  // Taken right after the read, before assembling and checking, so the record's time is the time
  // of receipt.
  const Poco::Timestamp received;
  std::string payload(buffer.begin(), buffer.size());
  JObject record = frame_record(_link.conn(), "in", flags, payload, received);
  // Data frames are recorded later by on_data or on_message, once their fragment and message
  // members are known; pongs and other opcodes are only recorded.
  switch (flags & WebSocket::FRAME_OP_BITMASK) {
    case WebSocket::FRAME_OP_TEXT:
    case WebSocket::FRAME_OP_CONT:
      return on_data(flags, payload, record);
    case WebSocket::FRAME_OP_PING:
      _state.recorder.add("frame", record);
      return on_ping(payload);
    case WebSocket::FRAME_OP_CLOSE:
      _state.recorder.add("frame", record);
      return on_close(payload);
    default:
      _state.recorder.add("frame", record);
  }
}

// A text frame starts a new message and discards an unfinished one. A stray continuation is
// flagged but still taken as the start. Text "ab" without FIN then a continuation "cd" with FIN
// gives the message "abcd" with 2 fragments.
void WsSession::on_data(int flags, const std::string& payload, JObject record) {
  if ((flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_TEXT) {
    if (_fragments > 0) record->set("problem", "text frame inside an unfinished message");
    _assembled.clear();
    _fragments = 0;
  } else if (_fragments == 0) {
    record->set("problem", "continuation frame without a message");
  }
  _assembled += payload;
  ++_fragments;
  if (!(flags & WebSocket::FRAME_FLAG_FIN)) {
    _state.recorder.add("frame", record);
    return;
  }
  std::string message;
  // Swapping leaves _assembled empty for the next message.
  message.swap(_assembled);
  record->set("fragments", _fragments);
  _fragments = 0;
  on_message(message, record);
}

void WsSession::on_message(const std::string& message, JObject record) {
  add_message_members(record, message);
  JArray problems = new Poco::JSON::Array;
  for (const auto& problem : check_wire_text(message)) problems->add(problem);
  record->set("problems", problems);
  _state.recorder.add("frame", record);
  // "json" comes from add_message_members; a message that did not parse has none and is never
  // answered as a connect.
  JObject json = record->getObject("json");
  if (json && is_connect(text_of(json, "command"))) answer_connect();
}

void WsSession::answer_connect() {
  // The turn is consumed first, and the snapshot read afterwards carries the counter after that
  // decrement.
  if (!_state.settings.take_connect_turn()) return;
  Behaviour behaviour = _state.settings.behaviour();
  _link.send_message(to_text(connected_answer(behaviour)), behaviour.max_frame_payload,
                     "connect_reply");
  if (behaviour.drop_after_connect) _link.drop(true);
}

void WsSession::on_ping(const std::string& payload) {
  if (_state.settings.behaviour().answer_pings)
    _link.send_frame(payload, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG, "pong");
}

// The agent's close frame is echoed (unless ours started the closing
// handshake) and the connection ends.
void WsSession::on_close(const std::string& payload) {
  try {
    if (!_link.close_sent())
      _link.send_frame(payload.substr(0, 2), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE,
                       "close_echo");
  } catch (const Poco::Exception&) {
    // The agent may close its socket right after its close frame.
  }
  _end = _link.close_sent() ? "close handshake completed" : "closed by the agent";
}

}  // namespace kovasim
