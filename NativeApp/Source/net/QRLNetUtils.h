#pragma once

// The client side of HTTP: plain or TLS sessions by scheme, requests and
// responses with the optional transaction log, the web-postage address
// lookup and file downloads.
//
// Every session verifies its TLS peer and the URL's host name against the
// system's CA store (plus "connection.ca_file") unless
// "connection.verify_peer" is false, and uses
// "connection.http_timeout_seconds" for connect, send and receive and as
// the deadline of its whole exchange: past it the socket is shut down and
// the exchange fails with Poco::TimeoutException, however slowly the peer
// keeps sending. Answers are read to a bound.
// Thread-safe: each exchange uses its own session and context.

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <memory>
#include <ostream>
#include <string>

namespace qrl {

using client_session = std::shared_ptr<Poco::Net::HTTPClientSession>;

bool LogHttpTransactions();

// The process-wide verification mode: VERIFY_STRICT (peer and host name
// verified) unless "connection.verify_peer" is false.
Poco::Net::Context::VerificationMode verification_mode();
// The same context for the same usage, mode and CA file (rebuilt when the
// file changes): building one reads the whole system CA bundle. Every
// context takes TLS 1.2 at least and ciphers with forward secrecy only;
// VERIFY_RELAXED is taken as VERIFY_STRICT.
Poco::Net::Context::Ptr CreateSslContext(Poco::Net::Context::Usage usage,
                                         Poco::Net::Context::VerificationMode mode);
// "https"/"wss" give a TLS session, "http"/"ws" a plain one (any letter
// case), anything else an empty handle. Port 0 becomes 80.
client_session CreateClientSession(const std::string& scheme, const std::string& host,
                                   unsigned short port, Poco::Net::Context::Ptr context);
client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context);
// The same with a deadline of its own for the whole exchange (a download).
client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context,
                                   Poco::Timespan deadline);
// The target of a request for uri: its path and query, starting with "/"
// (alone when both are empty), and with_fragment its fragment too, which the service's own
// WebSocket and postback addresses have always been sent with.
std::string request_target(const Poco::URI& uri, bool with_fragment = false);
// The HTTP time-out of every session ("connection.http_timeout_seconds", 30).
Poco::Timespan http_timeout();

// The longest answer of the service read as a whole (its JSON answers).
constexpr size_t k_max_answer_bytes = 1024 * 1024;
// What is read of an answer nobody reads (a postback's, going offline's).
constexpr size_t k_ignored_answer_bytes = 16 * 1024;
// What to do with the part of an answer beyond the bound.
enum class beyond_bound { refuse, drop };

// Throw Poco::NullPointerException ("session") for an empty handle; network
// and TLS errors reach the caller.
std::ostream& SendRequest(const client_session& session, Poco::Net::HTTPRequest& request);
void SendRequest(const client_session& session, Poco::Net::HTTPRequest& request,
                 const std::string& body);
// Reads the answer into body, up to `bound` bytes: a longer answer raises
// Poco::DataException (refuse) or is cut there (drop: for answers nobody
// reads).
int ReceiveResponse(const client_session& session, Poco::Net::HTTPResponse& response,
                    std::string& body, size_t bound = k_max_answer_bytes,
                    beyond_bound beyond = beyond_bound::refuse);

// GET of `url` with its body streamed into `out`, following up to 5
// redirects. Refused with Poco::Exception (nothing more read): a scheme
// other than https (or http when `http_allowed`), also after a redirect;
// a status other than 200; a body above max_bytes (by its announced length
// or as it comes). The deadline bounds all of it.
struct fetch_rules {
  std::string what = "the download";  // named so in refusals
  bool http_allowed = false;
  size_t max_bytes = k_max_answer_bytes;
  Poco::Timespan deadline = http_timeout();
};
void Fetch(const std::string& url, std::ostream& out, const fetch_rules& rules);

// `text` as a name or value of an application/x-www-form-urlencoded body:
// ASCII letters, digits and "-._~" as they are, every other byte as "%XX"
// (a blank too: every form reader decodes "%20", not every one "+").
std::string form_url_encoded(const std::string& text);

// The header block as logged: secret header values ("Authorization",
// "DeviceToken", "ConversationToken", "PeltaAuthToken") become "***" after
// the scheme word.
std::string masked_header_text(const Poco::Net::MessageHeader& header,
                               const std::string& first_line);

// Whether url is an http or https address with a host: the only kind the
// agent hands to a browser (a "file:" or custom-scheme URL would start a
// local handler).
bool is_web_url(const std::string& url);

// The web-postage page for the sign-in token, or empty.
std::string GetWebBrowserUrlFromKOVA(const std::string& address, const std::string& token);

enum download_flags { download_overwrite = 2, download_create_folder = 4 };
// Fetch into the file at `path` (created 0600); true when all of it came.
// A partial file is removed.
bool DownloadFile(const std::string& url, const std::string& path, int flags,
                  const fetch_rules& rules = fetch_rules());

}  // namespace qrl
