#pragma once

// Serves one accepted WebSocket connection on the handler's thread: reads
// and records every frame, answers connect messages and pings, runs the
// queued actions, and sends unasked pings when so configured.

#include "Link.h"
#include "SimState.h"

#include <Poco/Timestamp.h>

#include <string>

namespace kovasim {

class WsSession {
 public:
  WsSession(Poco::Net::WebSocket& ws, int conn, SimState& state);

  // Returns when the peer closed or dropped the connection, an action ended
  // it, or the simulator stops; the result says which.
  std::string run();

 private:
  void run_due_actions();
  void send_server_ping();
  bool frame_ready();
  void read_frame();
  void on_data(int flags, const std::string& payload, JObject record);
  void on_message(const std::string& message, JObject record);
  void on_ping(const std::string& payload);
  void on_close(const std::string& payload);
  void answer_connect();

  Link _link;
  SimState& _state;
  std::string _assembled;
  int _fragments = 0;
  Poco::Timestamp _actions_resume;
  Poco::Timestamp _last_server_ping;
  std::string _end;  // why the connection ended; empty while it runs
};

}  // namespace kovasim
