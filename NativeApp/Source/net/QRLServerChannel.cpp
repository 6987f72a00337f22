/*
 * Sends log records to a service as form-encoded HTTPS POSTs. log() filters a record by the
 * channel's level and by thread, builds its body with post_body() while holding the global log
 * lock, then calls post() outside that lock, swallowing any Poco or standard exception.
 * post_body() joins the stored tokens, app and device facts and the record's source location into
 * one description and encodes each field. queued_server_channel() puts the channel behind an
 * asynchronous queue, so posts leave from that queue's thread.
 */
#include "net/QRLServerChannel.h"

#include "logging/NativeAppLogging.h"
#include "logging/QRLSplitterChannel.h"
#include "net/QRLNetUtils.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <utility>

namespace qrl {

std::string error_cookie() {
  return "7C0F2A94-D3B1-4E8F-8B17-05AD6C3E1F70";
}

// Posting needs both a level of at least 1 and a non-empty URL; level 0 shows as "none" through
// priority_name's fallback.
QRLServerChannel::QRLServerChannel(const std::string& url, int level) : _url(url), _level(level) {
  _enabled = _level >= 1 && !_url.empty();
  QRL_INFO("ServerChannel created: Level = %s, URL = %s", priority_name(_level, "none").c_str(),
           _url.c_str());
}

// Poco priorities run from 1 (fatal) to 8 (trace): 1 to 3 give 0, 4 (warning) gives 1, 5 and above
// give 2, so PRIO_NOTICE (5) gives 2.
int QRLServerChannel::log_level(int priority) {
  if (priority <= Poco::Message::PRIO_ERROR) return 0;
  return priority == Poco::Message::PRIO_WARNING ? 1 : 2;
}

void QRLServerChannel::log(const Poco::Message& msg) {
  // Records carry the framework thread id of their origin; those made on this
  // channel's own thread come from the post itself.
  const Poco::Thread* self = Poco::Thread::current();
  if (!_enabled || (self != nullptr && msg.getTid() == self->id())) return;
  // Cleared for the length of the post, so that any record logged on this thread meanwhile returns
  // early instead of being posted in turn.
  _enabled = false;
  // A record passes when its priority number is at most the level: with level 3, fatal, critical
  // and error records are posted, warnings (4) are not.
  if (_level >= msg.getPriority() && !_url.empty()) {
    try {
      std::string body;
      {
        // The lock covers only the building of the body, so a slow or unreachable service does not
        // hold up other threads waiting for the global log lock.
        std::lock_guard<std::recursive_mutex> lock(global_log_lock());
        body = post_body(msg);
      }
      post(body);
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
  }
  // Reached after success and after a caught exception alike, so a failed post does not leave the
  // channel switched off.
  _enabled = true;
}

// Example: text "boom", session "sid", user "jdoe" and customer "1234" give "os=linux boom -
// AppVersion=<version> DeviceName=<name> session_id=sid username=jdoe(CustID=1234)"; the username
// part appears when either the name or the customer is set.
std::string QRLServerChannel::post_body(const Poco::Message& msg) const {
  const stored_tokens stored = last_stored_tokens();
  const std::string& session_id = stored.device_token;
  const std::string& user = stored.user_name;
  const std::string& customer = stored.customer_id;
  std::string description = "os=linux " + msg.getText() + " - AppVersion=" + application_version() +
                            " DeviceName=" + device_name();
  if (!session_id.empty()) description += " session_id=" + session_id;
  if (!user.empty() || !customer.empty())
    description += " username=" + user + "(CustID=" + customer + ")";
  if (msg.getSourceFile() != nullptr && *msg.getSourceFile() != '\0') {
    const Poco::Path file(msg.getSourceFile());
    description += " - filename=" + file.getBaseName() + file.getExtension() + "(" +
                   std::to_string(msg.getSourceLine()) + ")";
  }
  // A record without an "error_code" property is sent with error number 0.
  const std::string error_number = msg.has("error_code") ? msg.get("error_code") : "0";
  // Each value encoded: an "&", "=" or "+" in a record (a server's error
  // text, a printer name) would otherwise split a field or make up one.
  const std::pair<const char*, std::string> fields[] = {
      {"error_number", error_number},
      {"error_description", description},
      {"error_cookie", error_cookie()},
      {"log_level", std::to_string(log_level(msg.getPriority()))},
      {"log_count", std::to_string(log_count())},
  };
  // Fields are joined in the fixed order above, separated by "&", with none leading.
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += std::string(name) + '=' + form_url_encoded(value);
  }
  return body;
}

void QRLServerChannel::post(const std::string& body) {
  // Only the URL's path becomes the request target, so a query in the URL is not sent.
  const Poco::URI uri(_url);
  Poco::Net::Context::Ptr context =
      CreateSslContext(Poco::Net::Context::TLSV1_2_CLIENT_USE, verification_mode());
  client_session session = CreateClientSession(uri, context);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPath(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("application/x-www-form-urlencoded");
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  SendRequest(session, request, body);
  Poco::Net::HTTPResponse response;
  std::string answer;
  // The reply is read into local objects and then dropped; neither its status nor its content
  // reaches log().
  ReceiveResponse(session, response, answer);
}

Poco::AutoPtr<Poco::AsyncChannel> queued_server_channel(Poco::AutoPtr<QRLServerChannel> channel,
                                                        std::size_t max_waiting) {
  Poco::AutoPtr<Poco::AsyncChannel> queued(
      new Poco::AsyncChannel(channel, Poco::Thread::PRIO_NORMAL));
  // The limit reaches the AsyncChannel as its "queueSize" property, in text form.
  queued->setProperty("queueSize", std::to_string(max_waiting));
  return queued;
}

}  // namespace qrl
