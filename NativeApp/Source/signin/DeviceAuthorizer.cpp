/*
 * Signs this device in to the service with one HTTPS GET and keeps the returned tokens twice: in
 * the lock-guarded token members and in the settings store, which is saved to disk. Both
 * authorizeDevice forms and reauthorize build a credential and call authorize. authorize sends the
 * header fields that set_header_fields picks for the mode, and read_answer passes the JSON
 * answer's tokens to storeTokens. Where both locks are held, as in forgetSession, the store's
 * recursive mutex is taken before _mutex; storeTokens takes them one after the other, never
 * nested. GoOffline sends a DELETE built from the same stored-token headers and only logs its
 * outcome.
 */
#include "signin/DeviceAuthorizer.h"
#include "base/Encoding.h"
#include "base/json/JsonText.h"

#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "platform/MachineFacts.h"
#include "product/PlatformInfo.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

namespace qrl {
namespace {

// Login_ErrorCode for every failure that did not come from a complete answer.
constexpr int32_t k_authorization_failed = 9;

// Enough of a token to tell two apart in a log, never enough to use it.
std::string masked_token(const std::string& token) {
  // A token longer than 8 characters keeps its first four: "ABCDEFGHIJ" becomes "ABCD***". A
  // shorter non-empty token becomes "***" alone, and an empty one stays empty.
  return token.size() > 8 ? token.substr(0, 4) + "***" : token.empty() ? "" : "***";
}

// A missing member throws; authorize catches the exception, so the sign-in fails with code 9.
std::string required_text(const Poco::JSON::Object::Ptr& answer, const std::string& name) {
  if (!answer->has(name)) throw Poco::NotFoundException("member of the answer", name);
  return answer->get(name).convert<std::string>();
}

// convert accepts a JSON number or numeric text, so 4 and "4" both give 4.
int32_t required_integer(const Poco::JSON::Object::Ptr& answer, const std::string& name) {
  if (!answer->has(name)) throw Poco::NotFoundException("member of the answer", name);
  return answer->get(name).convert<Poco::Int32>();
}

Poco::AutoPtr<KOVAV3Data> load_settings_store(const std::string& folder) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(folder));
  // Whoever holds the tokens makes the log mask them, from the start.
  set_token_source(tokens_of(store));
  store->load();
  return store;
}

// authorize asks for TLSV1_2_CLIENT_USE and GoOffline for CLIENT_USE; both use the configured
// verification mode.
client_session session_for(const Poco::URI& uri, Poco::Net::Context::Usage usage) {
  return CreateClientSession(uri, CreateSslContext(usage, verification_mode()));
}

}  // namespace

DeviceAuthorizer::DeviceAuthorizer(const SignInOptions& options)
    : _authorize_url(options.authorize_url), _go_offline_url(options.go_offline_url) {
  std::string folder = brand_folder();
  poco_assert_msg(!folder.empty(), "!kovainfo_folder_name.empty()");
  // Drops one trailing slash but keeps a bare "/": "/home/u/app/" becomes "/home/u/app".
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  platform::ensure_directory(folder, 0755);
  _settings_folder = folder;
  _store = load_settings_store(folder);
  {
    // The tokens and the user name are copied once, here. _user_name is not updated again, so
    // later sign-ins change only the store.
    std::lock_guard<std::recursive_mutex> lock(_store->mutex());
    _device_token = _store->SessionID;
    _conversation_token = _store->ConversationToken;
    _user_name = _store->UserName;
  }
}

std::string DeviceAuthorizer::device_token() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _device_token;
}

std::string DeviceAuthorizer::conversation_token() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _conversation_token;
}

std::string DeviceAuthorizer::user_name() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _user_name;
}

bool DeviceAuthorizer::authorizeDevice(const std::string& user_name, const std::string& password,
                                       AuthInfo& info) {
  try {
    // "demo" and "demo-password" give "Basic " followed by the Base64 of "demo:demo-password". A
    // success means a complete answer, even one whose Login_ErrorCode refuses; the user name is
    // saved then.
    const std::string value = "Basic " + base64_encode_bytes(user_name + ":" + password);
    const bool ok = authorize(Credentials, info, value);
    if (ok) save_user_name(user_name);
    return ok;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("%s", e.displayText().c_str());
    // A failing save of the user name also lands here and turns a success into false.
    return false;
  }
}

bool DeviceAuthorizer::authorizeDevice(const std::string& transfer_authenticator, AuthInfo& info) {
  std::string decoded;
  try {
    // The false argument keeps '+' as '+'. A malformed escape throws and fails the sign-in before
    // any request is sent.
    Poco::URI::decode(transfer_authenticator, decoded, false);
  } catch (const Poco::Exception& e) {
    info.Login_ErrorCode = k_authorization_failed;
    QRL_ERROR("Exception: %s: Unable to authorize", e.displayText().c_str());
    return false;
  }
  if (!authorize(TransferToken, info, base64_encode_bytes(decoded))) return false;
  try {
    // read_answer sets _answered_user_name during this same authorize call; it is empty when the
    // answer held no string "UserName".
    save_user_name(_answered_user_name.empty() ? k_transfer_sign_in_user : _answered_user_name);
  } catch (const Poco::Exception& e) {
    QRL_ERROR("%s", e.displayText().c_str());
    return false;
  }
  return true;
}

// Writes to the store only, not to _user_name. save may throw, and both callers catch it.
void DeviceAuthorizer::save_user_name(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(_store->mutex());
  _store->UserName = name;
  _store->save();
}

bool DeviceAuthorizer::reauthorize(AuthInfo& info) {
  return authorize(StoredTokens, info, "");
}

bool DeviceAuthorizer::authorize(AuthMode mode, AuthInfo& info, const std::string& credential) {
  // Reset first, so last_answer and the answered name describe only this call.
  _last_answer = authorization_answer::none;
  _answered_user_name.clear();
  // Without an address no connection is attempted at all.
  if (_authorize_url.empty()) {
    info.Login_ErrorCode = k_authorization_failed;
    QRL_ERROR("Empty URL to Authorize");
    return false;
  }
  try {
    const Poco::URI uri(_authorize_url);
    client_session session = session_for(uri, Poco::Net::Context::TLSV1_2_CLIENT_USE);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    set_header_fields(request, mode, credential);
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::string body;
    const int status = ReceiveResponse(session, response, body);
    if (status != Poco::Net::HTTPResponse::HTTP_OK) {
      // Only 401 and 403 count as refused. Every other status, and every exception, leaves none,
      // so kept tokens are not judged.
      if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED ||
          status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN)
        _last_answer = authorization_answer::refused;
      info.Login_ErrorCode = k_authorization_failed;
      QRL_ERROR("Error: %d %s: Unable to authorize", status, response.getReason().c_str());
      return false;
    }
    // read_answer throws on a missing member; the catch below turns that into code 9.
    return read_answer(body, info);
  } catch (const Poco::Exception& e) {
    info.Login_ErrorCode = k_authorization_failed;
    QRL_ERROR("Exception: %s: Unable to authorize", e.displayText().c_str());
    return false;
  }
}

// Only tokens in their masked form reach the log.
void DeviceAuthorizer::set_header_fields(Poco::Net::HTTPRequest& request, AuthMode mode,
                                         const std::string& credential) const {
  std::string device;
  std::string conversation;
  {
    // The tokens are copied so that the request is built without holding _mutex.
    std::lock_guard<std::mutex> lock(_mutex);
    device = _device_token;
    conversation = _conversation_token;
  }
  if (mode == StoredTokens) {
    // Both token fields are sent even when empty, as "Basic " with nothing after it.
    request.set("DeviceToken", "Basic " + device);
    QRL_NOTICE("SessionID:%s", masked_token(device).c_str());
    request.set("ConversationToken", "Basic " + conversation);
    request.set("IsCredentials", "False");
    QRL_NOTICE("IsCredentials:False");
    QRL_NOTICE("ConversationToken:%s", masked_token(conversation).c_str());
  } else {
    if (mode == Credentials) {
      request.set("Authorization", credential);
      QRL_NOTICE("Authorization:%s", credential.empty() ? "" : "Basic ***");
    } else {
      // The transfer credential is sent but not logged in any form.
      request.set("PeltaAuthToken", credential);
    }
    request.set("IsCredentials", "True");
    request.set("IsGlobalAuth", "True");
    // A device token from an earlier sign-in goes along with new credentials, but only when one is
    // kept.
    if (!device.empty()) request.set("DeviceToken", "Basic " + device);
    if (mode == Credentials) {
      QRL_NOTICE("IsCredentials:True");
      QRL_NOTICE("SessionId:%s", masked_token(device).c_str());
    }
  }
  request.set("DeviceName", device_name());
  request.set("NativeAppVersion", application_version());
}

bool DeviceAuthorizer::read_answer(const std::string& body, AuthInfo& info) {
  const Poco::JSON::Object::Ptr answer = json_parse_object(body);
  // A null pointer from json_parse_object means the 200 answer gives no object to read members
  // from.
  if (answer.isNull()) {
    // A 200 without an object carries no tokens: it signs nothing in.
    info.Login_ErrorCode = k_authorization_failed;
    QRL_ERROR("Error: 200 without a JSON object: Unable to authorize");
    return false;
  }
  const std::string device = required_text(answer, "Device_Token");
  const std::string conversation = required_text(answer, "Conv_Token");
  const std::string customer = required_text(answer, "Cust_ID");
  // The tokens are stored and saved before the remaining members are read. An answer that lacks,
  // for example, PeltaAuthStr still leaves the new tokens saved, while authorize returns false.
  storeTokens(device, conversation, customer);
  info.Login_ErrorCode = required_integer(answer, "Login_ErrorCode");
  info.BannerText = required_text(answer, "BannerText");
  info.SecurityPolicyId = required_integer(answer, "SecurityPolicyId");
  info.PeltaAuthStr = required_text(answer, "PeltaAuthStr");
  // Not every answer names the account; a transfer sign-in keeps it when it does.
  if (answer->has("UserName") && answer->get("UserName").isString())
    _answered_user_name = answer->getValue<std::string>("UserName");
  // Set only after every required member was read.
  _last_answer = authorization_answer::decided;
  return true;
}

void DeviceAuthorizer::storeTokens(const std::string& device, const std::string& conversation,
                                   const std::string& customer) {
  {
    // The members are updated first, and _mutex is released before the store's lock is taken.
    std::lock_guard<std::mutex> lock(_mutex);
    _device_token = device;
    _conversation_token = conversation;
  }
  std::lock_guard<std::recursive_mutex> lock(_store->mutex());
  _store->SessionID = device;
  _store->ConversationToken = conversation;
  _store->CustID = customer;
  // A failing save throws into authorize's catch, after the members already hold the new tokens.
  _store->save();
}

void DeviceAuthorizer::GoOffline() {
  if (_go_offline_url.empty()) {
    QRL_ERROR("GoOffline: No URL");
    return;
  }
  try {
    const Poco::URI uri(_go_offline_url);
    client_session session = session_for(uri, Poco::Net::Context::CLIENT_USE);
    // The device token becomes the last path segment: path P and token T give P + "/" + T.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_DELETE,
                                   uri.getPathAndQuery() + "/" + device_token(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    set_header_fields(request, StoredTokens, "");
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::string body;
    const int status =
        ReceiveResponse(session, response, body, k_ignored_answer_bytes, beyond_bound::drop);
    const std::string reason = response.getReason();
    // 200 and 204 are logged as notices and other statuses as warnings. No member or stored value
    // changes in either case.
    if (status == Poco::Net::HTTPResponse::HTTP_OK ||
        status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT)
      QRL_NOTICE("GoOffline: %d %s", status, reason.c_str());
    else
      QRL_WARNING("GoOffline: %d: %s", status, reason.c_str());
  } catch (const Poco::Exception& e) {
    QRL_ERROR("GoOffline: %s", e.displayText().c_str());
  }
}

bool DeviceAuthorizer::hasStoredTokens() const {
  std::lock_guard<std::mutex> lock(_mutex);
  const auto usable = [](const std::string& token) {
    return !token.empty() && is_guid_form(base64_decode_word(token));
  };
  // Each token must be non-empty and must decode to a GUID form. The user name is the one loaded
  // at construction.
  return usable(_device_token) && usable(_conversation_token) && !_user_name.empty();
}

void DeviceAuthorizer::forgetSession() {
  // The store's lock comes first, then _mutex, the same order storeTokens never inverts.
  std::lock_guard<std::recursive_mutex> store_lock(_store->mutex());
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A device token that decodes to a GUID form is kept in memory, so a later credentials sign-in
    // can send it again.
    if (!_device_token.empty() && !is_guid_form(base64_decode_word(_device_token))) {
      _device_token.clear();
      _store->SessionID.clear();
    }
    _conversation_token.clear();
  }
  _store->clear();
  try {
    // A failing save is only logged; the in-memory values stay cleared.
    _store->save();
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Unable to save the local settings: %s", e.displayText().c_str());
  }
}

// The device token member survives. The store is emptied but not saved, so the file keeps its
// values until the next save.
void DeviceAuthorizer::resetConversation() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _conversation_token.clear();
  }
  _store->clear();
}

}  // namespace qrl
