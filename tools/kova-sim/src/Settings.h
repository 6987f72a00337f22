#pragma once

// The simulator's adjustable behaviour: how it answers connect messages and
// pings, how it splits what it sends, and canned answers that replace an
// HTTPS endpoint's own answer. Thread-safe; changed through the control
// interface, read by every handler.

#include "Json.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kovasim {

// A canned answer for one endpoint. times < 0: for every request; otherwise
// for that many requests, after which the endpoint answers on its own again.
struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int times = -1;
  long delay_ms = 0;
  bool keep_body = false;                      // status/delay only: the endpoint's own body stays
  long long repeat = 1;                        // the body sent this many times over (large answers)
  long trickle_ms = 0;                         // the body sent one byte at a time, this far apart
  std::map<std::string, std::string> headers;  // extra header fields (e.g. "Location")
};

struct Behaviour {
  bool answer_connect = true;
  bool drop_after_connect = false;  // drop the TCP connection right after answering
  int ignore_connects = 0;          // connect messages left unanswered before answering
  JObject connect_reply;            // sent verbatim in place of "NativeAppConnected"
  std::string session_id = "kova-sim-session";
  std::optional<long long> ping_interval_seconds;  // "KovaPingIntervalInSeconds"
  std::optional<double> ping_multiplier;           // "KovaPingIntervalMultiplier"
  bool answer_pings = true;                        // pong for the agent's ping frames
  int server_ping_seconds = 0;                     // unasked pings every n seconds; 0 = none
  int max_frame_payload = 1024;                    // larger messages go out fragmented
  std::string webpostage_url;                      // "WebPostageUrl" of the address service
};

class Settings {
 public:
  Behaviour behaviour() const;

  // Merges the members named in Behaviour (same names) from a control
  // request; unknown members raise Poco::InvalidArgumentException.
  void configure(const JObject& request);
  JObject to_json() const;

  // Counts a connect message against ignore_connects; true when this one is
  // to be answered.
  bool take_connect_turn();

  void set_reply(const std::string& endpoint, const CannedReply& reply);
  void clear_reply(const std::string& endpoint);
  // The canned answer for a request to endpoint, consuming one of its times.
  std::optional<CannedReply> take_reply(const std::string& endpoint);
  JObject replies_json() const;

  void reset(const std::string& webpostage_url);

 private:
  mutable std::mutex _mutex;
  Behaviour _behaviour;
  std::map<std::string, CannedReply> _replies;
};

CannedReply canned_reply_from_json(const JObject& request);

}  // namespace kovasim
