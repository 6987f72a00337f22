#pragma once

// The client side of HTTP: plain or TLS sessions by scheme, requests and
// responses with the optional transaction log, the web-postage address
// lookup and file downloads.
//
// Every session verifies its TLS peer against the system's CA store (plus
// "connection.ca_file") unless "connection.verify_peer" is false, and uses
// "connection.http_timeout_seconds" for connect, send and receive.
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

// The process-wide verification mode: VERIFY_RELAXED (peer verified) unless
// "connection.verify_peer" is false.
Poco::Net::Context::VerificationMode verification_mode();
// The same context for the same usage, mode and CA file (rebuilt when the
// file changes): building one reads the whole system CA bundle.
Poco::Net::Context::Ptr CreateSslContext(Poco::Net::Context::Usage usage,
                                         Poco::Net::Context::VerificationMode mode);
// "https"/"wss" give a TLS session, "http"/"ws" a plain one (any letter
// case), anything else an empty handle. Port 0 becomes 80.
client_session CreateClientSession(const std::string& scheme, const std::string& host,
                                   unsigned short port, Poco::Net::Context::Ptr context);
client_session CreateClientSession(const Poco::URI& uri, Poco::Net::Context::Ptr context);
// The HTTP time-out of every session ("connection.http_timeout_seconds", 30).
Poco::Timespan http_timeout();

// Throw Poco::NullPointerException ("session") for an empty handle; network
// and TLS errors reach the caller.
std::ostream& SendRequest(const client_session& session, Poco::Net::HTTPRequest& request);
void SendRequest(const client_session& session, Poco::Net::HTTPRequest& request,
                 const std::string& body);
int ReceiveResponse(const client_session& session, Poco::Net::HTTPResponse& response,
                    std::string& body);

// The header block as logged: secret header values ("Authorization",
// "DeviceToken", "ConversationToken", "PeltaAuthToken") become "***" after
// the scheme word.
std::string masked_header_text(const Poco::Net::MessageHeader& header,
                               const std::string& first_line);

// The web-postage page for the sign-in token, or empty.
std::string GetWebBrowserUrlFromKOVA(const std::string& token);

enum download_flags { download_overwrite = 2, download_create_folder = 4 };
// Downloads with curl, started without a shell. True when curl exits with 0.
bool DownloadFile(const std::string& url, const std::string& path, int flags);

}  // namespace qrl
