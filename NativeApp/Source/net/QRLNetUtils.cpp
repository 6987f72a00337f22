#include "net/QRLNetUtils.h"
#include "base/Text.h"
#include "base/json/JsonText.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "platform/FileAppend.h"
#include "settings/LocalStorage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace qrl {
namespace {

// Forward secrecy only: no anonymous, no static-RSA key exchange, nothing
// weak. (TLS 1.3 suites are chosen apart and are all ephemeral.)
const char* const k_cipher_list =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:ECDHE+AES:DHE+AES:"
    "!aNULL:!eNULL:!kRSA:!PSK:!SRP:!DSS:!MD5:!RC4:!3DES:!LOW:!EXP:@STRENGTH";

const char* const k_secret_headers[] = {"Authorization", "DeviceToken", "ConversationToken",
                                        "PeltaAuthToken"};

void initialize_tls() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poco::Net::initializeSSL();
    // Without a handler of our own the library would ask on the console;
    // an invalid certificate is refused, never accepted.
    Poco::Net::SSLManager::instance().initializeClient(
        nullptr, new Poco::Net::RejectCertificateHandler(false),
        CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode()));
  });
}

bool is_secret_header(const std::string& name) {
  for (const char* secret : k_secret_headers)
    if (Poco::icompare(name, secret) == 0) return true;
  return false;
}

std::string masked_value(const std::string& value) {
  const size_t blank = value.find(' ');
  return blank == std::string::npos ? "***" : value.substr(0, blank) + " ***";
}

// Token members of a logged body, e.g. the authorize answer's "Conv_Token":
// shown with their first 4 characters only.
std::string without_secret_members(const std::string& body) {
  static const std::regex secret_member(
      R"rx(("(?:Device_Token|Conv_Token|PeltaAuthStr|DeviceToken|ConversationToken|PeltaAuthToken|Password)"\s*:\s*")([^"\\]{0,4})(?:[^"\\]|\\.)*")rx",
      std::regex::icase);
  return std::regex_replace(body, secret_member, "$1$2***\"");
}

std::string session_description(const client_session& session) {
  const bool secure = dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr;
  std::string text = secure ? "HTTPS TRANSACTION:\n" : "HTTP TRANSACTION:\n";
  text += "Host: " + session->getHost() + "\n";
  text += "Port: " + std::to_string(session->getPort()) + "\n";
  return text;
}

// The stored tokens as they may appear in a request target (the go-offline
// path ends with the device token) or in a form (the log post's session id,
// where a Base64 token's "+", "/" and "=" are escaped): shown with their
// first 4 characters only.
std::string without_tokens(std::string text) {
  for (const std::string& token : masked_secrets()) {
    for (const std::string& form : {token, form_url_encoded(token)}) {
      for (size_t at; (at = text.find(form)) != std::string::npos;)
        text.replace(at, form.size(), form.substr(0, 4) + "***");
    }
  }
  return text;
}

void check_session(const client_session& session) {
  if (!session) throw Poco::NullPointerException("session");
}

// Ends one exchange at its deadline: a peer that trickles its answer (or
// its handshake, or its header) a byte at a time keeps every single read
// within the receive time-out, so only a watch over the whole exchange
// bounds it. The socket is shut down under the reading thread (repeatedly,
// since a connect may still be under way), which then fails at once.
class exchange_deadline {
 public:
  exchange_deadline(Poco::Net::HTTPSession& session, Poco::Timespan limit)
      : _limit(limit), _thread([this, &session] { watch(session); }) {}
  ~exchange_deadline() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _done = true;
    }
    _changed.notify_all();
    _thread.join();
  }
  exchange_deadline(const exchange_deadline&) = delete;
  exchange_deadline& operator=(const exchange_deadline&) = delete;

  bool expired() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _expired;
  }
  Poco::Timespan limit() const { return _limit; }

 private:
  void watch(Poco::Net::HTTPSession& session) {
    std::unique_lock<std::mutex> lock(_mutex);
    auto done = [this] { return _done; };
    if (_changed.wait_for(lock, std::chrono::microseconds(_limit.totalMicroseconds()), done))
      return;
    _expired = true;
    do {
      // Not the socket's own shutdown: that would write a TLS alert from
      // this thread while the other one is inside the TLS library.
      Poco::Net::SocketImpl* socket = session.socket().impl();
      if (socket != nullptr && socket->sockfd() >= 0) ::shutdown(socket->sockfd(), SHUT_RDWR);
    } while (!_changed.wait_for(lock, std::chrono::milliseconds(100), done));
  }

  const Poco::Timespan _limit;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  bool _done = false;
  bool _expired = false;
  std::thread _thread;  // last: started once the rest is in place
};

// A session that carries the deadline of its exchange; the deadline goes
// (and its watch ends) before the session closes its socket.
struct deadline_holder {
  deadline_holder(Poco::Net::HTTPSession& session, Poco::Timespan limit)
      : deadline(session, limit) {}
  exchange_deadline deadline;
};

template <class Session>
class bounded_session : public Session, public deadline_holder {
 public:
  template <class... Args>
  explicit bounded_session(Poco::Timespan limit, Args&&... args)
      : Session(std::forward<Args>(args)...), deadline_holder(*this, limit) {}
};

const exchange_deadline* deadline_of(const client_session& session) {
  const auto* holder = dynamic_cast<const deadline_holder*>(session.get());
  return holder == nullptr ? nullptr : &holder->deadline;
}

// Runs one step of an exchange; a failure caused by the deadline's shut
// down is reported as what it is.
template <class Step>
auto within_deadline(const client_session& session, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const Poco::Exception&) {
    const exchange_deadline* deadline = deadline_of(session);
    if (deadline != nullptr && deadline->expired())
      throw Poco::TimeoutException("no complete answer from " + session->getHost() + " within " +
                                   std::to_string(deadline->limit().totalSeconds()) + " s");
    throw;
  }
}

// Copies the body to out, to at most `bound` bytes; returns false when the
// body goes on beyond it (what was copied stays).
bool copy_bounded(const client_session& session, std::istream& in, std::ostream& out,
                  size_t bound) {
  return within_deadline(session, [&] {
    char buffer[8192];
    size_t total = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      const size_t got = static_cast<size_t>(in.gcount());
      if (total + got > bound) {
        out.write(buffer, static_cast<std::streamsize>(bound - total));
        return false;
      }
      out.write(buffer, static_cast<std::streamsize>(got));
      total += got;
    }
    // A socket shut down by the deadline reads as a short, clean end.
    const exchange_deadline* deadline = deadline_of(session);
    if (deadline != nullptr && deadline->expired()) throw Poco::TimeoutException();
    return true;
  });
}

std::string size_text(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Logged as one block under the global log lock, which is not held while
// the network is used: a slow server must not stall every thread that logs.
void log_block(const std::vector<std::string>& parts, const std::string& json,
               const char* json_title, bool separator_after_json) {
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  for (const std::string& part : parts) {
    if (part == "+")
      log_separator("+");
    else
      log_lines(part, "|");
  }
  if (json_title != nullptr && log_json(json, json_title) && separator_after_json)
    log_separator("+");
}

}  // namespace

bool LogHttpTransactions() {
  return log_content().http_transactions;
}

Poco::Net::Context::VerificationMode verification_mode() {
  return app_config().getBool("connection.verify_peer", true) ? Poco::Net::Context::VERIFY_STRICT
                                                              : Poco::Net::Context::VERIFY_NONE;
}

namespace {

// True when both paths lead to one file.
bool same_file(const char* a, const char* b) {
  char* real_a = realpath(a, nullptr);
  char* real_b = realpath(b, nullptr);
  const bool same = real_a && real_b && std::strcmp(real_a, real_b) == 0;
  std::free(real_a);
  std::free(real_b);
  return same;
}

// OpenSSL's folder of the system's CAs ("SSL_CERT_DIR", else its own:
// /usr/lib/ssl/certs, that is /etc/ssl/certs on Debian) when it is indexed
// by subject hash ("<8 hex digits>.<n>", as update-ca-certificates links
// them); empty when it is not, or when "SSL_CERT_FILE" names a bundle other
// than OpenSSL's own (which that folder holds too).
std::string hashed_system_ca_folder() {
  const char* bundle = std::getenv(X509_get_default_cert_file_env());
  if (bundle && *bundle && !same_file(bundle, X509_get_default_cert_file())) return {};
  const char* named = std::getenv(X509_get_default_cert_dir_env());
  const std::string folder = named && *named ? named : X509_get_default_cert_dir();
  if (folder.find(':') != std::string::npos) return {};  // a list: left to OpenSSL
  try {
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
      const std::string& name = it.name();
      if (name.size() >= 10 && name[8] == '.' &&
          std::isdigit(static_cast<unsigned char>(name[9])) &&
          std::all_of(name.begin(), name.begin() + 8,
                      [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return folder;
    }
  } catch (const Poco::Exception&) {
  }
  return {};
}

}  // namespace

Poco::Net::Context::Ptr CreateSslContext(Poco::Net::Context::Usage usage,
                                         Poco::Net::Context::VerificationMode mode) {
  // A context reads the whole system CA bundle, some 20 ms: one per usage
  // and mode serves every connection, until the CA file named changes.
  struct Made {
    std::string ca_key;
    Poco::Net::Context::Ptr context;
  };
  static std::mutex mutex;
  static std::map<std::pair<int, int>, Made> made;

  const std::string ca_file = app_config().getString("connection.ca_file", "");
  // The system's CAs are read from their hashed folder one at a time, as a
  // chain needs them: the whole bundle, held parsed by every context, was
  // about 1 MB apiece in an idle agent. Without such a folder, the bundle.
  const std::string ca_folder = hashed_system_ca_folder();
  std::string ca_key = ca_folder + "|" + ca_file;
  try {
    Poco::File file(ca_file);
    if (!ca_file.empty() && file.exists())
      ca_key += "|" + std::to_string(file.getLastModified().epochMicroseconds()) + "|" +
                std::to_string(file.getSize());
  } catch (const Poco::Exception&) {
  }
  // The relaxed mode skips the host-name check for a name that resolves to
  // a loopback address (resolving it again after connecting): the strict
  // mode checks the name against the certificate on every connection.
  if (mode == Poco::Net::Context::VERIFY_RELAXED) mode = Poco::Net::Context::VERIFY_STRICT;
  std::lock_guard<std::mutex> lock(mutex);
  Made& entry = made[{int(usage), int(mode)}];
  if (entry.context && entry.ca_key == ca_key) return entry.context;
  Poco::Net::Context::Params params;
  params.verificationMode = mode;
  params.verificationDepth = 9;
  params.loadDefaultCAs = ca_folder.empty();
  params.caLocation = ca_file;
  params.cipherList = k_cipher_list;
  entry.context = new Poco::Net::Context(usage, params);
  if (!ca_folder.empty() &&
      SSL_CTX_load_verify_dir(entry.context->sslContext(), ca_folder.c_str()) != 1) {
    ERR_clear_error();
    QRL_WARNING("The CA folder %s could not be used; reading the system's CA bundle",
                ca_folder.c_str());
    SSL_CTX_set_default_verify_paths(entry.context->sslContext());
  }
  entry.context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  entry.ca_key = ca_key;
  return entry.context;
}

Poco::Timespan http_timeout() {
  return Poco::Timespan(app_config().getInt("connection.http_timeout_seconds", 30), 0);
}

namespace {

client_session make_session(const std::string& scheme, const std::string& host, unsigned short port,
                            Poco::Net::Context::Ptr context, Poco::Timespan deadline) {
  if (port == 0) port = 80;
  client_session session;
  if (Poco::icompare(scheme, "https") == 0 || Poco::icompare(scheme, "wss") == 0) {
    initialize_tls();
    session = std::make_shared<bounded_session<Poco::Net::HTTPSClientSession>>(deadline, host, port,
                                                                               context);
  } else if (Poco::icompare(scheme, "http") == 0 || Poco::icompare(scheme, "ws") == 0) {
    session = std::make_shared<bounded_session<Poco::Net::HTTPClientSession>>(deadline, host, port);
  } else {
    return {};
  }
  const Poco::Timespan timeout = http_timeout();
  session->setTimeout(timeout, timeout, timeout);
  return session;
}

}  // namespace

client_session CreateClientSession(const std::string& scheme, const std::string& host,
                                   unsigned short port, Poco::Net::Context::Ptr context) {
  return make_session(scheme, host, port, context, http_timeout());
}

client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context) {
  return CreateClientSession(uri.getScheme(), uri.getHost(), uri.getPort(), context);
}

client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context,
                                   Poco::Timespan deadline) {
  return make_session(uri.getScheme(), uri.getHost(), uri.getPort(), context, deadline);
}

std::string form_url_encoded(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 0xF];
    }
  }
  return encoded;
}

std::string masked_header_text(const Poco::Net::MessageHeader& header,
                               const std::string& first_line) {
  std::string text = first_line + "\r\n";
  for (const auto& field : header) {
    const std::string value =
        is_secret_header(field.first) ? masked_value(field.second) : field.second;
    text += field.first + ": " + value + "\r\n";
  }
  return text;
}

std::ostream& SendRequest(const client_session& session, Poco::Net::HTTPRequest& request) {
  check_session(session);
  if (LogHttpTransactions()) {
    const std::string request_line =
        request.getMethod() + " " + without_tokens(request.getURI()) + " " + request.getVersion();
    log_block({"+", session_description(session), "+", masked_header_text(request, request_line)},
              "", nullptr, false);
  }
  return within_deadline(session, [&]() -> std::ostream& { return session->sendRequest(request); });
}

void SendRequest(const client_session& session, Poco::Net::HTTPRequest& request,
                 const std::string& body) {
  check_session(session);
  std::ostream& out = SendRequest(session, request);
  within_deadline(session, [&] { out << body << std::flush; });
  if (LogHttpTransactions()) {
    const std::string shown = without_tokens(without_secret_members(body));
    log_block({shown, "+"}, shown, "REQUEST JSON:", true);
  }
}

int ReceiveResponse(const client_session& session, Poco::Net::HTTPResponse& response,
                    std::string& body, size_t bound, beyond_bound beyond) {
  check_session(session);
  std::istream& in = within_deadline(
      session, [&]() -> std::istream& { return session->receiveResponse(response); });
  const std::string too_long = "the answer of " + session->getHost() + " is larger than " +
                               size_text(bound) + "; it is refused";
  if (beyond == beyond_bound::refuse && response.hasContentLength() &&
      response.getContentLength64() > static_cast<Poco::Int64>(bound))
    throw Poco::DataException(too_long);
  std::ostringstream text;
  if (!copy_bounded(session, in, text, bound) && beyond == beyond_bound::refuse)
    throw Poco::DataException(too_long);
  body = text.str();
  if (LogHttpTransactions()) {
    const std::string status_line = response.getVersion() + " " +
                                    std::to_string(response.getStatus()) + " " +
                                    response.getReason();
    const std::string shown = without_secret_members(body);
    log_block({"+", masked_header_text(response, status_line), shown}, shown,
              "RESPONSE JSON:", false);
    log_separator("+");
  }
  return response.getStatus();
}

bool is_web_url(const std::string& url) {
  try {
    const Poco::URI uri(url);
    return (Poco::icompare(uri.getScheme(), "http") == 0 ||
            Poco::icompare(uri.getScheme(), "https") == 0) &&
           !uri.getHost().empty();
  } catch (const Poco::Exception&) {
    return false;
  }
}

std::string request_target(const Poco::URI& uri, bool with_fragment) {
  std::string target = uri.getPathAndQuery();
  if (target.empty() || target[0] != '/') target.insert(0, "/");  // no path, or a query alone
  if (with_fragment && !uri.getFragment().empty()) target += "#" + uri.getFragment();
  return target;
}

std::string GetWebBrowserUrlFromKOVA(const std::string& address, const std::string& token) {
  try {
    Poco::Net::Context::Ptr context =
        CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
    const Poco::URI uri(address);
    client_session session = CreateClientSession(uri, context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, request_target(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!token.empty()) request.set("PeltaAuthToken", token);
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::string body;
    if (ReceiveResponse(session, response, body) != 200) return {};
    Poco::JSON::Object::Ptr object = json_parse_object(body);
    if (object.isNull()) return {};
    return object->get("WebPostageUrl").convert<std::string>();
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Exception in GetWebBrowserUrlFromKOVA: %s", e.displayText().c_str());
    return {};
  }
}

namespace {

// Fetch's exchanges, one per redirect, each given what is left of the
// deadline since `started`.
void fetch_following(const std::string& url, std::ostream& out, const fetch_rules& rules,
                     const Poco::Timestamp& started) {
  constexpr int k_max_redirects = 5;
  Poco::URI uri(url);
  for (int redirects = 0;; ++redirects) {
    const bool https = Poco::icompare(uri.getScheme(), "https") == 0;
    if (!https && !(rules.http_allowed && Poco::icompare(uri.getScheme(), "http") == 0))
      throw Poco::InvalidArgumentException(
          rules.what + (redirects == 0 ? " from \"" : " redirected to \"") + uri.toString() +
          "\" is refused: only " + (rules.http_allowed ? "http and https are" : "https is") +
          " allowed");
    const Poco::Timespan left = rules.deadline - Poco::Timespan(started.elapsed());
    if (left <= 0) throw Poco::TimeoutException("no time left");
    client_session session = CreateClientSession(
        uri, CreateSslContext(Poco::Net::Context::TLSV1_2_CLIENT_USE, verification_mode()), left);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, request_target(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::istream& in = within_deadline(
        session, [&]() -> std::istream& { return session->receiveResponse(response); });
    const int status = response.getStatus();
    if (status >= 300 && status < 400 && response.has("Location")) {
      if (redirects >= k_max_redirects)
        throw Poco::IOException(rules.what + " was redirected more than " +
                                std::to_string(k_max_redirects) + " times");
      uri.resolve(response.get("Location"));
      continue;
    }
    if (status != Poco::Net::HTTPResponse::HTTP_OK)
      throw Poco::IOException(rules.what + " answered " + std::to_string(status) + " " +
                              response.getReason());
    const std::string too_large =
        rules.what + " is larger than " + size_text(rules.max_bytes) + "; it is refused";
    if (response.hasContentLength() &&
        response.getContentLength64() > static_cast<Poco::Int64>(rules.max_bytes))
      throw Poco::DataException(too_large);
    if (!copy_bounded(session, in, out, rules.max_bytes)) throw Poco::DataException(too_large);
    if (!out) throw Poco::WriteFileException("the download could not be written");
    return;
  }
}

}  // namespace

void Fetch(const std::string& url, std::ostream& out, const fetch_rules& rules) {
  const Poco::Timestamp started;
  try {
    fetch_following(url, out, rules, started);
  } catch (const Poco::TimeoutException&) {
    if (started.elapsed() < rules.deadline.totalMicroseconds()) throw;
    throw Poco::TimeoutException(rules.what + " did not come within " +
                                 std::to_string(rules.deadline.totalSeconds()) + " s");
  }
}

bool DownloadFile(const std::string& url, const std::string& path, int flags,
                  const fetch_rules& rules) {
  QRL_INFO("DownloadFile(\"%s\", \"%s\", 0x%0x)", url.c_str(), path.c_str(), flags);
  try {
    Poco::File file(path);
    if (file.exists()) {
      if ((flags & download_overwrite) == 0) {
        QRL_ERROR("DownloadFile already exists: %s", path.c_str());
        return false;
      }
      QRL_INFO("DownloadFile overwriting: %s", path.c_str());
      file.remove(false);
    } else if ((flags & download_create_folder) != 0) {
      Poco::File folder(Poco::Path(path).parent());
      if (!folder.exists()) {
        QRL_INFO("DownloadFile creating path: %s", folder.path().c_str());
        folder.createDirectories();
      }
    }
    if (!platform::create_file_exclusive(path, 0600)) {
      QRL_ERROR("DownloadFile already exists: %s", path.c_str());
      return false;
    }
    try {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      Fetch(url, out, rules);
      out.close();
      if (!out) throw Poco::WriteFileException(path);
    } catch (...) {
      Poco::File(path).remove(false);
      throw;
    }
    return true;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("DownloadFile \"%s\" failed: %s", url.c_str(), e.displayText().c_str());
  }
  return false;
}

}  // namespace qrl
