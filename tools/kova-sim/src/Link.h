#pragma once

// The server side of one WebSocket connection as the simulator sends on
// it: every frame sent is recorded ("frame" records, direction "out").
// Used by one connection thread only.

#include "Recorder.h"

#include <Poco/Net/WebSocket.h>
#include <Poco/Timestamp.h>

#include <string>

namespace kovasim {

class Link {
 public:
  Link(Poco::Net::WebSocket& ws, int conn, Recorder& recorder);

  // Sends one frame with the given flags (op-code | FIN); cause names why
  // (an action id, or "pong", "connect_reply", "server_ping"). A message
  // given on the frame that completes one is recorded with it.
  void send_frame(const std::string& payload, int flags, const Poco::Dynamic::Var& cause,
                  const std::string& message = "");

  // Sends text as one message: a single text frame when it fits in
  // max_payload bytes, else a text frame and continuation frames.
  void send_message(const std::string& text, int max_payload, const Poco::Dynamic::Var& cause);

  // Sends a close frame with a status code (none when code is 0).
  void send_close(int code, const std::string& reason, const Poco::Dynamic::Var& cause);

  // Ends the TCP connection without a WebSocket close frame; with reset the
  // socket is closed with linger 0 so the peer sees a reset.
  void drop(bool reset);

  Poco::Net::WebSocket& socket() { return _ws; }
  int conn() const { return _conn; }
  bool close_sent() const { return _close_sent; }

 private:
  Poco::Net::WebSocket& _ws;
  int _conn;
  Recorder& _recorder;
  bool _close_sent = false;
};

// A "frame" record for a frame in either direction: op-code, its name,
// FIN, flags, length and the payload (text for data and ping/pong frames;
// status code and reason for close frames; Base64 for binary ones).
// `at`: when the frame went onto or came off the socket, so that the time a
// record shows leaves out the simulator's own checking of the message.
JObject frame_record(int conn, const char* direction, int flags, const std::string& payload,
                     Poco::Timestamp at);

// Adds "message", and when it is a JSON object (read up to the first NUL)
// "json" and "command", to the record of the frame that completed it.
void add_message_members(JObject record, const std::string& message);

// Name of a frame op-code: "continuation", "text", "binary", "close",
// "ping", "pong" or "op<n>".
std::string opcode_name(int opcode);

}  // namespace kovasim
