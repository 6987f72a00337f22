/*
 * Turns the stored sign-in and the options into an authenticated session, in three steps that must
 * run in order. prepare() builds the server address and the KOVAInfo object. connect() opens the
 * WebSocket, trying again after a delay while the run state allows. authenticate() calls create()
 * until the server accepts. create() sends the connect message, waits a bounded time for
 * "NativeAppConnected", then builds the Session and starts its pings. connect() gives nothing
 * until prepare() has set the address, and authenticate() gives nothing until prepare() has built
 * the info.
 */
#include "session/SessionManager.h"
#include "base/Encoding.h"

#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>

namespace qrl {
namespace {

// Copies one string member of the store while holding the store's mutex, so a write from another
// thread cannot tear the copy. A null store gives an empty string.
std::string stored(const Poco::AutoPtr<KOVAV3Data>& store, std::string KOVAV3Data::*member) {
  if (!store) return {};
  std::lock_guard<std::recursive_mutex> lock(store->mutex());
  return (*store).*member;
}

}  // namespace

std::shared_ptr<Poco::Net::WebSocket> open_websocket(const Poco::URI& uri,
                                                     const SessionOptions& options) {
  Poco::Net::Context::Ptr context =
      CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
  // An empty session means the helper has no client for this URI's scheme. That case is turned
  // into an exception, so connect() logs it like any other failed try.
  client_session session =
      CreateClientSession(uri.getScheme(), uri.getHost(), uri.getPort(), context);
  if (!session)
    throw Poco::InvalidArgumentException("no client session for the scheme of " + uri.toString());
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, request_target(uri, true),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::HTTPResponse response;
  QRL_INFO("Connecting to %s", uri.toString().c_str());
  // The framework's WebSocket constructor performs the upgrade handshake itself, so a refused or
  // failed handshake throws here and no socket is returned.
  auto ws = std::make_shared<Poco::Net::WebSocket>(*session, request, response);
  ws->setKeepAlive(options.keep_alive);
  // Options hold milliseconds and Timespan takes microseconds: the default 60000 ms becomes
  // 60,000,000 µs.
  ws->setReceiveTimeout(Poco::Timespan(options.receive_timeout_ms * 1000LL));
  // A peer that stops reading must not hold a send, and the connection's
  // lock with it, for ever.
  ws->setSendTimeout(Poco::Timespan(options.send_timeout_ms * 1000LL));
  return ws;
}

SessionManager::SessionManager(SessionOptions options,
                               std::shared_ptr<Poco::NotificationCenter> notification_center,
                               Poco::AutoPtr<QRLSplitterChannel> splitter,
                               SessionAnnouncements& announcements, RunState& run,
                               AgentCommands& commands, Poco::AutoPtr<KOVAV3Data> settings)
    : _options(std::move(options)),
      _notification_center(std::move(notification_center)),
      _monitor(std::make_shared<KOVAv2Monitor>()),
      _splitter(std::move(splitter)),
      _announcements(announcements),
      _run(run),
      _commands(commands),
      _settings(std::move(settings)) {
  scoped_os_logger trace("SessionManager::SessionaManager");
}

void SessionManager::pause_reconnect_delay() const {
  Poco::Thread::sleep(_options.reconnect_delay_ms);
}

void SessionManager::prepare(const std::string& /*action*/) {
  // The customer number is appended raw after the query prefix. With the default prefix and a
  // stored CustID of "42", the result is the configured URL followed by "?KOVA_USER_ID=42". An
  // empty CustID leaves the query ending at "=".
  _server_url =
      _options.server_url + "?" + _options.user_query + stored(_settings, &KOVAV3Data::CustID);
  _kova_info = build_kovainfo();
}

Poco::JSON::Object::Ptr SessionManager::build_kovainfo() const {
  Poco::JSON::Object::Ptr info(new Poco::JSON::Object);
  // base64_decode_word stops at the first white space and gives empty text for input that is not
  // base64. A malformed stored SessionID is therefore sent as an empty SessionId.
  info->set("SessionId", base64_decode_word(stored(_settings, &KOVAV3Data::SessionID)));
  info->set("ServerUrl", _options.server_url);
  info->set("RandomId", "1");
  info->set("Action", "connect");
  info->set("ServerTimeStamp", "");
  info->set("DeviceName", device_name());
  return info;
}

std::shared_ptr<Connection> SessionManager::connect(int tries) {
  // An empty _server_url means prepare() has not run yet. No attempt is made in that case.
  if (_server_url.empty() || _options.server_url.empty()) {
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_unrecognized, "Cannot connect: No server URL");
    return {};
  }
  const Poco::URI uri(_server_url);
  std::shared_ptr<Poco::Net::WebSocket> ws;
  // The loop stops on the first socket, on a stop of the run state, or after `tries` attempts. A
  // `tries` below 1 makes no attempt. The delay comes only between attempts: three failures with
  // the default 500 ms delay wait twice, 1 s in all.
  for (int attempt = 1; !ws && _run.running() && attempt <= tries; ++attempt) {
    if (attempt > 1) pause_reconnect_delay();
    try {
      ws = open_websocket(uri, _options);
    } catch (const Poco::Exception& e) {
      QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_session,
                   format_text("Web socket connect failed: %s", e.displayText().c_str()));
    }
  }
  if (!ws) return {};
  return std::make_shared<Connection>(ws, _server_url, _notification_center, _splitter, _options);
}

std::shared_ptr<Session> SessionManager::authenticate(const std::shared_ptr<Connection>& connection,
                                                      bool reconnecting, int retries) {
  scoped_os_logger trace("SessionManager::authenticate");
  std::shared_ptr<Session> result;
  // A null connection, a missing info object (prepare() not yet run) or a non-positive retry count
  // gives an empty result without sending anything.
  if (!connection || _kova_info.isNull() || retries < 1) return result;
  // A sign-out or quit while the server keeps silent ends the tries.
  for (int i = 0; i < retries && !result && _run.running(); ++i) {
    result = create(connection, _kova_info, reconnecting);
    // The pause follows every failed try while running, the last one included. Three failures
    // therefore wait three delays before returning empty.
    if (!result && _run.running()) pause_reconnect_delay();
  }
  return result;
}

std::shared_ptr<Session> SessionManager::create(const std::shared_ptr<Connection>& connection,
                                                const Poco::JSON::Object::Ptr& kova_info,
                                                bool reconnecting) {
  scoped_os_logger trace("create");
  std::shared_ptr<Session> result;
  if (!connection || kova_info.isNull()) return result;
  QRL_INFO("Authenticating...");
  try {
    // Copying the pointer shares the object, so NativeAppVersion is also written into the caller's
    // object, _kova_info included. Each call sets the same key again.
    Poco::JSON::Object::Ptr info = kova_info;
    info->set("NativeAppVersion", application_version());
    Poco::JSON::Object::Ptr message =
        make_message(reconnecting ? "ReconnectNativeApp" : "ConnectNativeApp");
    message->set("KOVAInfo", info);
    connection->send_text_frame(wire_text(message), "");
    // Bounded by the receive time-out: a server that accepts the connect
    // message and never answers must not hold the agent for ever.
    const Poco::Timespan limit(_options.receive_timeout_ms * 1000LL);
    // receive_message gives empty for a frame that is not a JSON object or has an empty command.
    // That result, an "Error" message, or any other command all leave `result` empty, and
    // authenticate() may try again.
    std::shared_ptr<Message> answer = receive_message(connection, limit);
    if (answer && answer->is("NativeAppConnected")) {
      result = std::make_shared<Session>(connection, kova_info, _announcements, _run, _commands);
      // The ping settings come from the server's answer. They are applied before the initial state
      // is sent, so that first send already runs with pinging set up.
      connection->configure_ping(answer->json);
      result->send_initial_state();
    }
  } catch (const Poco::Exception& e) {
    // Any framework exception from sending, receiving or reading the answer ends up here. That
    // includes the InvalidAccessException for an answer object without "command". Each one is
    // logged and turns into an empty result instead of reaching the caller.
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_authentication,
                 format_text("Authentication failed: %s", e.displayText().c_str()));
  }
  return result;
}

}  // namespace qrl
