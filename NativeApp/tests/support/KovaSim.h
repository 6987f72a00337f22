#pragma once

// Test driver for kova-sim, the local stand-in for the service: starts it as
// a child process with a throw-away certificate, waits for its ports, and
// offers one typed call per control operation (see docs/kova-sim.md).
//
// Threads: one driver per test; its calls may come from any one thread at a
// time. Failures of the control interface (the simulator gone, a refused
// request) raise std::runtime_error; waits that time out return null or an
// empty array instead.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Process.h>

#include <memory>
#include <string>

namespace qrl::testing {

class KovaSim {
 public:
  using Object = Poco::JSON::Object::Ptr;
  using Array = Poco::JSON::Array::Ptr;

  struct Options {
    // Serve the certificate of the unrelated CA (cert_dir/unrelated), while
    // ca_file() still names the main CA: for "unknown CA refused" tests.
    bool unrelated_certificate = false;
    // A JSON file applied at start (--config): settings, accounts, files,
    // responses.
    std::string config_file;
    // Serve a certificate of the main CA that names only "other.example"
    // (cert_dir/other-name): for "host name checked" tests.
    bool other_name_certificate = false;
  };

  // Makes certificates in cert_dir with make-test-ca.sh (unless they exist)
  // and starts tools_dir()/kova-sim; returns once it has announced its
  // ports. Throws std::runtime_error when it cannot start.
  explicit KovaSim(const std::string& cert_dir);
  KovaSim(const std::string& cert_dir, const Options& options);
  // Asks the simulator to stop; kills it when it has not ended after 5 s.
  ~KovaSim();
  KovaSim(const KovaSim&) = delete;
  KovaSim& operator=(const KovaSim&) = delete;

  // Where it listens.
  std::string ws_url() const;       // "wss://127.0.0.1:<port>/ws"
  std::string https_url() const;    // "https://127.0.0.1:<port>"
  std::string control_url() const;  // "http://127.0.0.1:<port>"
  int https_port() const;
  int control_port() const;
  std::string ca_file() const;  // the CA that signed the served certificate (main CA)
  // A member of the "urls" block for the agent's configuration:
  // "kova_server_url", "authenticate_device", "go_offline",
  // "get_webpostage_url", "log_to_server_url", "webpostage".
  std::string url(const std::string& key) const;
  Object urls() const;

  // Any control call; body may be null. Returns the JSON answer.
  Object call(const std::string& method, const std::string& path, const Object& body = nullptr,
              double timeout_s = 30) const;

  // Actions for the newest (or next) WebSocket connection; each returns
  // the action's id (see wait_for_action).
  long long enqueue(const Object& action);
  long long send_text(const std::string& text, int frame_size = 0);
  long long send_json(const Object& message);
  long long send_request(const Object& payload, const Object& members = nullptr);
  long long send_ping(const std::string& payload = "");
  long long send_pong(const std::string& payload = "");
  long long send_close(int code = 1000, const std::string& reason = "");
  long long send_session_expired();
  long long send_error(int error_code, const std::string& description);
  long long send_fragmented(const std::string& text, int parts, bool ping_between = false);
  long long send_large(std::size_t size = 100 * 1024);
  long long send_nul_trailing(const std::string& text, int count = 2);
  long long send_raw_frame(int opcode, bool fin, const std::string& payload);
  long long drop(bool reset = true);
  long long pause(int milliseconds);

  // Behaviour (POST /config members, e.g. {"answer_connect": false}).
  Object configure(const Object& settings);
  Object configure(const std::string& settings_json);
  // A canned answer for an endpoint ("authorize", "go_offline",
  // "webpostage", "log", "postback", "download"); times < 0 = always.
  void set_response(const std::string& endpoint, int status, const std::string& body,
                    const std::string& content_type = "text/plain", int times = -1);
  void set_status(const std::string& endpoint, int status, int times = -1);
  void clear_responses(const std::string& endpoint = "");
  Object add_account(const Object& account);
  Object accounts() const;
  // Registers a download; returns its https URL (the answer also has http_url).
  std::string add_download(const std::string& name, const std::string& bytes,
                           const std::string& content_type = "application/octet-stream");
  // Forgets records, actions, settings and files (accounts stay).
  void reset();

  // Records (see docs/kova-sim.md for their members).
  Array frames(long long since = 0) const;
  Array frames(const std::string& command, long long since = 0) const;
  Array requests(const std::string& endpoint = "", long long since = 0) const;
  Array connections() const;
  long long last_seq() const;

  // Waits: the first matching record with a sequence number above since,
  // or null after timeout_s seconds.
  Object wait_for_frame(const std::string& command, double timeout_s = 10, long long since = 0,
                        const std::string& direction = "in");
  Object wait_for_request(const std::string& endpoint, double timeout_s = 10, long long since = 0);
  Object wait_for_connection(const std::string& event = "open", double timeout_s = 10,
                             long long since = 0);
  Object wait_for_action(long long id, double timeout_s = 10);
  // The general wait: count records of kind whose members equal match.
  Array wait_for(const std::string& kind, const Object& match, std::size_t count = 1,
                 double timeout_s = 10, long long since = 0);

 private:
  // The folder of the certificate to serve, made when missing.
  std::string make_certificates(const Options& options) const;
  void start(const Options& options);
  Object wait_one(const std::string& kind, const Object& match, double timeout_s, long long since);
  Array list(const std::string& path, const std::string& query) const;

  std::string _cert_dir;
  std::unique_ptr<Poco::ProcessHandle> _process;
  Object _info;
};

}  // namespace qrl::testing
