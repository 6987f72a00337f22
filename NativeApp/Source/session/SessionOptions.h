#pragma once

// What the configuration says about the link to the server and the sessions
// on it, read once when the configuration loads. The defaults are the
// shipped behaviour; each member names the key it comes from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qrl {

struct SessionOptions {
  std::string server_url;  // "urls.kova_server_url"
  std::string user_query =
      "KOVA_USER_ID=";                  // "allbrowser.query_string", before the customer number
  std::string log_to_server_url;        // "urls.log_to_server_url"
  int log_to_server_level = 3;          // "logging.log_to_server_level", 0 for none
  bool log_frames_as_csharp = false;    // "logging.log_frames_as_c#"
  int reconnect_retries = 3;            // "connection.reconnect_retries"
  int reconnect_delay_ms = 500;         // "connection.reconnect_delay"
  bool keep_alive = true;               // "connection.keep_alive"
  int receive_timeout_ms = 60000;       // "connection.receive_timeout"
  int send_timeout_ms = 30000;          // "connection.send_timeout"
  size_t max_message_bytes = 16777216;  // "connection.max_message_bytes", at least 1
  int idle_timeout_minutes = 120;       // "connection.idle_timeout_minutes"
  bool ping_as_kova_command = true;     // "connection.ping_as_kova_command"
  // "connection.KovaPingIntervalInSeconds" and "...Multiplier": when set, they
  // win over what the server's connect answer says.
  std::optional<int64_t> ping_interval_seconds;
  std::optional<double> ping_interval_multiplier;
  bool send_printer_changes = true;  // "plugin.send_printer_changes"
};

}  // namespace qrl
