/*
 * Builds HTTP and HTTPS client sessions, sends requests and reads responses, and fetches files by
 * running curl. When enabled, it logs each exchange with secret headers, token-bearing JSON
 * members and the stored session tokens masked. TLS contexts come from a cache keyed by usage and
 * verification mode, and a context is rebuilt when the configured CA file's path, modification
 * time or size changes. TLS library setup happens once, on the first HTTPS or WSS session. Log
 * blocks are written under the global log lock, while the network calls run outside it.
 */
#include "QRLNetUtils.h"

#include "AppConfig.h"
#include "LocalStorage.h"
#include "NativeAppLogging.h"
#include "platform/FileAppend.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

namespace qrl {
namespace {

// Matched without regard to letter case in is_secret_header.
const char* const k_secret_headers[] = {"Authorization", "DeviceToken", "ConversationToken",
                                        "PeltaAuthToken"};

void initialize_tls() {
  static std::once_flag once;
  // call_once runs library setup and handler installation a single time, even when several threads
  // open their first HTTPS session at once.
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
  // Keeps the first word, so "Bearer abc" logs as "Bearer ***"; a value without a space becomes
  // "***".
  return blank == std::string::npos ? "***" : value.substr(0, blank) + " ***";
}

// Token members of a logged body, e.g. the authorize answer's "Conv_Token":
// shown with their first 4 characters only.
std::string without_secret_members(const std::string& body) {
  // Group 1 runs from the quoted key to the value's opening quote, group 2 holds up to four plain
  // characters, and the rest of the value (escapes included) is dropped: "Conv_Token": "abcdefgh"
  // becomes "Conv_Token": "abcd***".
  static const std::regex secret_member(
      R"rx(("(?:Device_Token|Conv_Token|PeltaAuthStr|DeviceToken|ConversationToken|PeltaAuthToken|Password)"\s*:\s*")([^"\\]{0,4})(?:[^"\\]|\\.)*")rx",
      std::regex::icase);
  return std::regex_replace(body, secret_member, "$1$2***\"");
}

std::string session_description(const client_session& session) {
  // An HTTPS session is told apart from a plain one by its dynamic type.
  const bool secure = dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr;
  std::string text = secure ? "HTTPS TRANSACTION:\n" : "HTTP TRANSACTION:\n";
  text += "Host: " + session->getHost() + "\n";
  text += "Port: " + std::to_string(session->getPort()) + "\n";
  return text;
}

// The stored tokens as they may appear in a request target (the go-offline
// path ends with the device token): shown with their first 4 characters only.
std::string without_tokens(std::string text) {
  // With no store set, the text comes back unchanged.
  Poco::AutoPtr<KOVAV3Data> store = settings_store();
  if (!store) return text;
  std::vector<std::string> tokens;
  {
    // The tokens are copied under the store's lock and the scan runs after it is released.
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    tokens = {store->SessionID, store->ConversationToken};
  }
  for (const std::string& token : tokens) {
    // Tokens under 8 characters, empty ones included, are not masked; find with an empty string
    // would match at every position.
    if (token.size() < 8) continue;
    for (size_t at; (at = text.find(token)) != std::string::npos;)
      text.replace(at, token.size(), token.substr(0, 4) + "***");
  }
  return text;
}

void check_session(const client_session& session) {
  if (!session) throw Poco::NullPointerException("session");
}

// Logged as one block under the global log lock, which is not held while
// the network is used: a slow server must not stall every thread that logs.
void log_block(const std::vector<std::string>& parts, const std::string& json,
               const char* json_title, bool separator_after_json) {
  // Holding this lock keeps other threads' records from landing between the lines of the block.
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  for (const std::string& part : parts) {
    // A part of exactly "+" is a separator; any other part is logged line by line with a "|"
    // prefix.
    if (part == "+")
      log_separator("+");
    else
      log_lines(part, "|");
  }
  // The closing separator follows only when the JSON block was actually logged.
  if (json_title != nullptr && log_json(json, json_title) && separator_after_json)
    log_separator("+");
}

std::string ca_bundle_with(const std::string& ca_file) {
  // curl trusts one bundle file: the system's store plus the configured CA.
  const std::string bundle = platform::make_private_temp_folder("qrl-ca-") + "/ca-bundle.pem";
  std::ostringstream combined;
  // The system bundle comes first and the configured file after it, each followed by a newline so
  // their PEM blocks stay apart.
  for (const std::string& path : {std::string("/etc/ssl/certs/ca-certificates.crt"), ca_file}) {
    std::ifstream in(path);
    combined << in.rdbuf() << "\n";
  }
  std::ofstream(bundle, std::ios::trunc) << combined.str();
  return bundle;
}

}  // namespace

bool LogHttpTransactions() {
  return app_config().getBool("logging.log_http_transactions", false);
}

Poco::Net::Context::VerificationMode verification_mode() {
  // Verification is on unless the setting is explicitly false.
  return app_config().getBool("connection.verify_peer", true) ? Poco::Net::Context::VERIFY_RELAXED
                                                              : Poco::Net::Context::VERIFY_NONE;
}

Poco::Net::Context::Ptr CreateSslContext(Poco::Net::Context::Usage usage,
                                         Poco::Net::Context::VerificationMode mode) {
  // A context reads the whole system CA bundle, some 20 ms: one per usage
  // and mode serves every connection, until the CA file named changes.
  struct Made {
    std::string ca_key;
    Poco::Net::Context::Ptr context;
  };
  static std::mutex mutex;
  // Keyed by usage and mode as ints; each entry remembers the CA key its context was built for.
  static std::map<std::pair<int, int>, Made> made;

  const std::string ca_file = app_config().getString("connection.ca_file", "");
  // The key is "path|mtime|size", so editing the file in place yields a new context.
  std::string ca_key = ca_file;
  try {
    Poco::File file(ca_file);
    // A missing file, or one whose metadata throws, leaves the key as the bare path; the exception
    // is swallowed.
    if (!ca_file.empty() && file.exists())
      ca_key += "|" + std::to_string(file.getLastModified().epochMicroseconds()) + "|" +
                std::to_string(file.getSize());
  } catch (const Poco::Exception&) {
  }
  // Lookup and construction share one lock, so two threads asking together get the same new
  // context.
  std::lock_guard<std::mutex> lock(mutex);
  Made& entry = made[{int(usage), int(mode)}];
  // Contexts already handed out stay valid through their reference count when an entry is
  // replaced.
  if (entry.context && entry.ca_key == ca_key) return entry.context;
  Poco::Net::Context::Params params;
  params.verificationMode = mode;
  params.verificationDepth = 9;
  params.loadDefaultCAs = true;
  params.caLocation = ca_file;
  params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
  entry.context = new Poco::Net::Context(usage, params);
  entry.ca_key = ca_key;
  return entry.context;
}

Poco::Timespan http_timeout() {
  return Poco::Timespan(app_config().getInt("connection.http_timeout_seconds", 30), 0);
}

client_session CreateClientSession(const std::string& scheme, const std::string& host,
                                   unsigned short port, Poco::Net::Context::Ptr context) {
  // Port 0 becomes 80 whatever the scheme, https and wss included.
  if (port == 0) port = 80;
  client_session session;
  if (Poco::icompare(scheme, "https") == 0 || Poco::icompare(scheme, "wss") == 0) {
    // TLS setup runs lazily, just before the first secure session is built.
    initialize_tls();
    session = std::make_shared<Poco::Net::HTTPSClientSession>(host, port, context);
  } else if (Poco::icompare(scheme, "http") == 0 || Poco::icompare(scheme, "ws") == 0) {
    session = std::make_shared<Poco::Net::HTTPClientSession>(host, port);
  } else {
    // Callers get an empty handle, and SendRequest and ReceiveResponse then throw
    // NullPointerException.
    return {};
  }
  const Poco::Timespan timeout = http_timeout();
  // One time-out covers connect, send and receive.
  session->setTimeout(timeout, timeout, timeout);
  return session;
}

client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context) {
  return CreateClientSession(uri.getScheme(), uri.getHost(), uri.getPort(), context);
}

std::string masked_header_text(const Poco::Net::MessageHeader& header,
                               const std::string& first_line) {
  std::string text = first_line + "\r\n";
  for (const auto& field : header) {
    // Secret values keep only their first word; every field becomes one "name: value" line ending
    // in CRLF.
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
  // The request goes out after the log block, with the log lock released.
  return session->sendRequest(request);
}

void SendRequest(const client_session& session, Poco::Net::HTTPRequest& request,
                 const std::string& body) {
  check_session(session);
  // The body goes to the stream that the header send returned, and it is logged only after being
  // sent.
  SendRequest(session, request) << body;
  if (LogHttpTransactions()) {
    const std::string shown = without_secret_members(body);
    log_block({shown, "+"}, shown, "REQUEST JSON:", true);
  }
}

int ReceiveResponse(const client_session& session, Poco::Net::HTTPResponse& response,
                    std::string& body) {
  check_session(session);
  std::istream& in = session->receiveResponse(response);
  std::string text;
  // The whole body is read into memory, 8192 bytes at a time, before any logging.
  Poco::StreamCopier::copyToString(in, text, 8192);
  body = text;
  if (LogHttpTransactions()) {
    const std::string status_line = response.getVersion() + " " +
                                    std::to_string(response.getStatus()) + " " +
                                    response.getReason();
    const std::string shown = without_secret_members(body);
    log_block({"+", masked_header_text(response, status_line), shown}, shown,
              "RESPONSE JSON:", false);
    // Closes every logged response, whether or not the JSON block was shown.
    log_separator("+");
  }
  return response.getStatus();
}

std::string GetWebBrowserUrlFromKOVA(const std::string& token) {
  try {
    Poco::Net::Context::Ptr context =
        CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
    // A missing URL setting gives an empty scheme, hence an empty session; SendRequest then
    // throws, and the handler below returns empty.
    const Poco::URI uri(app_config().getString("urls.get_webpostage_url", ""));
    client_session session = CreateClientSession(uri, context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!token.empty()) request.set("PeltaAuthToken", token);
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::string body;
    // Any status other than 200 gives an empty result.
    if (ReceiveResponse(session, response, body) != 200) return {};
    Poco::JSON::Object::Ptr object = json_parse_object(body);
    if (object.isNull()) return {};
    // A missing member makes the conversion throw, which the handler turns into an empty result.
    return object->get("WebPostageUrl").convert<std::string>();
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Exception in GetWebBrowserUrlFromKOVA: %s", e.displayText().c_str());
    return {};
  }
}

bool DownloadFile(const std::string& url, const std::string& path, int flags) {
  QRL_INFO("DownloadFile(\"%s\", \"%s\", 0x%0x)", url.c_str(), path.c_str(), flags);
  Poco::File file(path);
  if (file.exists()) {
    // An existing file is an error unless download_overwrite is set, in which case it is deleted
    // before curl runs.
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
  // The session time-out also bounds curl's connect time and, with --speed-limit 1, how long a
  // transfer may stay under 1 byte per second. --fail turns HTTP errors into a non-zero exit, and
  // --proto restricts the URL to http and https.
  const std::string timeout = std::to_string(http_timeout().totalSeconds());
  // Arguments go to curl as they are: no shell sees the URL or the path.
  // --globoff: "[1-2]" or "{a,b}" in a URL are characters, not a list of URLs.
  Poco::Process::Args args{"--silent",   "--show-error", "--globoff",   "--fail",
                           "--location", "--proto",      "=http,https", "--connect-timeout",
                           timeout,      "--speed-time", timeout,       "--speed-limit",
                           "1"};
  std::string bundle;
  // With peer checking off, curl gets --insecure; otherwise a configured CA file is merged with
  // the system bundle and passed as --cacert, and without one curl uses its default store.
  if (!app_config().getBool("connection.verify_peer", true)) {
    args.push_back("--insecure");
  } else if (const std::string ca = app_config().getString("connection.ca_file", ""); !ca.empty()) {
    bundle = ca_bundle_with(ca);
    args.insert(args.end(), {"--cacert", bundle});
  }
  // Passing the URL through --url keeps one that starts with a dash from being read as an option.
  args.insert(args.end(), {"--output", path, "--url", url});
  QRL_INFO("calling curl -L \"%s\" -o \"%s\"", url.c_str(), path.c_str());
  int status = -1;
  try {
    // If launching fails, status stays -1, so the call reports failure.
    status = Poco::Process::launch("curl", args).wait();
  } catch (const Poco::Exception& e) {
    QRL_ERROR("curl could not be started: %s", e.displayText().c_str());
  }
  // The temporary CA folder is removed whether curl succeeded or not.
  if (!bundle.empty()) Poco::File(Poco::Path(bundle).parent()).remove(true);
  if (status != 0) QRL_ERROR("curl -L \"%s\" returned %d", url.c_str(), status);
  return status == 0;
}

}  // namespace qrl
