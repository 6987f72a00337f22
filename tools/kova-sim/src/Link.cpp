/*
 * Sends WebSocket frames for the simulator and turns every frame, sent or received, into a JSON
 * record for the Recorder. Link wraps one connection's socket. send_message splits text into
 * frames and send_close builds the close payload; both go through send_frame, which sends, records
 * and remembers whether a close frame went out. frame_record and add_message_members build the
 * record members that both directions share.
 */
#include "Link.h"

#include "Base64.h"

namespace kovasim {

using Poco::Net::WebSocket;

std::string opcode_name(int opcode) {
  switch (opcode) {
    case WebSocket::FRAME_OP_CONT:
      return "continuation";
    case WebSocket::FRAME_OP_TEXT:
      return "text";
    case WebSocket::FRAME_OP_BINARY:
      return "binary";
    case WebSocket::FRAME_OP_CLOSE:
      return "close";
    case WebSocket::FRAME_OP_PING:
      return "ping";
    case WebSocket::FRAME_OP_PONG:
      return "pong";
    default:
      return "op" + std::to_string(opcode);
  }
}

JObject frame_record(int conn, const char* direction, int flags, const std::string& payload,
                     Poco::Timestamp at) {
  // The low bits of the flags hold the op-code; the rest, such as FIN, is reported through "fin"
  // and the raw "flags".
  int opcode = flags & WebSocket::FRAME_OP_BITMASK;
  JObject record = new_object();
  record->set("time_us", static_cast<long long>(at.epochMicroseconds()));
  record->set("conn", conn);
  record->set("direction", direction);
  record->set("opcode", opcode);
  record->set("op", opcode_name(opcode));
  record->set("fin", (flags & WebSocket::FRAME_FLAG_FIN) != 0);
  record->set("flags", flags);
  record->set("length", static_cast<unsigned long long>(payload.size()));
  if (opcode == WebSocket::FRAME_OP_CLOSE) {
    // The status code is the first two payload bytes, high byte first, so bytes 0x03 0xE8 give
    // 1000. A shorter payload records no code, and the reason is whatever follows the code.
    if (payload.size() >= 2)
      record->set("close_code", (static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
    record->set("close_reason", payload.size() > 2 ? payload.substr(2) : "");
  } else if (opcode == WebSocket::FRAME_OP_BINARY) {
    // Binary payloads may hold any byte, so they are stored as Base64 text rather than as a JSON
    // string.
    record->set("payload_base64", base64_encode(payload));
  } else {
    record->set("payload", payload);
  }
  return record;
}

void add_message_members(JObject record, const std::string& message) {
  record->set("message", message);
  // Only the text before the first NUL is parsed, or the whole message when there is none. If that
  // text is not a JSON object, only "message" is added.
  JObject json = parse_object(message.substr(0, message.find('\0')));
  if (json) {
    record->set("json", json);
    if (json->has("command")) record->set("command", to_text(json->get("command")));
  }
}

Link::Link(WebSocket& ws, int conn, Recorder& recorder)
    : _ws(ws), _conn(conn), _recorder(recorder) {}

void Link::send_frame(const std::string& payload, int flags, const Poco::Dynamic::Var& cause,
                      const std::string& message) {
  // Taken before sendFrame, so the record's time is when the frame went onto the socket, not when
  // the send returned.
  const Poco::Timestamp sent;
  _ws.sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
  JObject record = frame_record(_conn, "out", flags, payload, sent);
  record->set("cause", cause);
  if (!message.empty()) add_message_members(record, message);
  _recorder.add("frame", record);
  // Reached only after a successful send; if sendFrame throws, neither the record nor this flag is
  // written.
  if ((flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE) _close_sent = true;
}

void Link::send_message(const std::string& text, int max_payload, const Poco::Dynamic::Var& cause) {
  // A non-positive max_payload is treated as 1 byte per frame. For example, 10 bytes with
  // max_payload 4 go out as text(4), continuation(4), continuation(2, FIN). For empty text the
  // do-while still sends one empty text frame with FIN.
  std::size_t step = static_cast<std::size_t>(max_payload > 0 ? max_payload : 1);
  std::size_t offset = 0;
  do {
    std::string part = text.substr(offset, step);
    bool last = offset + step >= text.size();
    int opcode = offset == 0 ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_CONT;
    // Only the final frame carries FIN and the full text, so the message members are recorded
    // once, with the frame that completes the message.
    send_frame(part, opcode | (last ? WebSocket::FRAME_FLAG_FIN : 0), cause, last ? text : "");
    offset += step;
  } while (offset < text.size());
}

void Link::send_close(int code, const std::string& reason, const Poco::Dynamic::Var& cause) {
  std::string payload;
  // Code 0 sends an empty close payload and drops the reason. Otherwise a code such as 1000
  // becomes bytes 0x03 0xE8, followed by the reason.
  if (code != 0) {
    payload += static_cast<char>((code >> 8) & 0xFF);
    payload += static_cast<char>(code & 0xFF);
    payload += reason;
  }
  send_frame(payload, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE, cause);
}

void Link::drop(bool reset) {
  // Linger on with a time of 0 makes close() discard unsent data and reset the connection instead
  // of doing the normal TCP shutdown.
  if (reset) _ws.setLinger(true, 0);
  _ws.close();
}

}  // namespace kovasim
