/*
 * Keeps a mutex-guarded list of accounts and turns request headers into authorization decisions.
 * reset seeds a single demo account, and put adds an account or replaces one with the same user.
 * authorize picks one check from the headers present. A successful check goes through accept,
 * which issues a new conversation token and stores it on the account, so later stored-token checks
 * can match it; go_offline clears those tokens again.
 */
#include "Accounts.h"

#include "Base64.h"

#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

namespace kovasim {
namespace {

// Undecodable text gives the empty text: it then matches no account.
std::string decode_or_empty(const std::string& text) {
  try {
    return base64_decode(text);
  } catch (const Poco::Exception&) {
    return "";
  }
}

// Indexes the table directly, so the code must be 0 to 3.
const char* refusal_name(int code) {
  static const char* const names[] = {"unknown_user", "bad_password", "locked", "bad_token"};
  return names[code];
}

// A refusal carries empty token fields, the code as a number and policy 0, plus the mode and the
// code's name.
AuthDecision refuse(const std::string& mode, Refusal code) {
  JObject answer = new_object();
  for (const char* name : {"Device_Token", "Conv_Token", "Cust_ID", "BannerText", "PeltaAuthStr"})
    answer->set(name, "");
  answer->set("Login_ErrorCode", static_cast<int>(code));
  answer->set("SecurityPolicyId", 0);
  return {mode, refusal_name(code), answer};
}

// Leaves the password out; the conversation tokens become an array.
JObject account_json(const Account& account) {
  JObject json = new_object();
  json->set("user", account.user);
  json->set("device_token", account.device_token);
  json->set("cust_id", account.cust_id);
  json->set("transfer_token", account.transfer_token);
  json->set("pelta_auth_str", account.pelta_auth_str);
  json->set("banner_text", account.banner_text);
  json->set("login_error_code", account.login_error_code);
  json->set("security_policy_id", account.security_policy_id);
  json->set("locked", account.locked);
  JArray conversations = new Poco::JSON::Array;
  for (const auto& token : account.conversations) conversations->add(token);
  json->set("conversations", conversations);
  return json;
}

}  // namespace

// Trims, drops a leading "Basic " in any case, then trims again: "  basic  abc " gives "abc". Text
// shorter than six characters is only trimmed.
std::string strip_basic(const std::string& value) {
  std::string trimmed = Poco::trim(value);
  if (Poco::icompare(trimmed.substr(0, 6), "Basic ") == 0) return Poco::trim(trimmed.substr(6));
  return trimmed;
}

// Upper-cases a random UUID's text and base64-encodes it, so every issued token is base64 text.
std::string new_guid_token() {
  std::string guid = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
  return base64_encode(Poco::toUpper(guid));
}

Accounts::Accounts() {
  reset();
}

// Clearing the list also drops every conversation token issued so far.
void Accounts::reset() {
  std::lock_guard<std::mutex> lock(_mutex);
  _accounts.clear();
  Account demo;
  demo.user = "demo";
  demo.password = "demo-password";
  demo.device_token = new_guid_token();
  demo.cust_id = "123456";
  demo.transfer_token = "demo-transfer";
  demo.pelta_auth_str = "demo-pelta-auth";
  _accounts.push_back(demo);
}

// Takes no lock, so callers must hold _mutex. The pointer points into the vector and is only good
// until the vector grows.
Account* Accounts::find(const std::string& user) {
  for (auto& account : _accounts) {
    if (account.user == user) return &account;
  }
  return nullptr;
}

// Missing fields take defaults: a new device token, cust_id "123456", "<user>-pelta-auth", error
// code 6 and policy 1. A replaced account loses its conversation tokens, because the new Account
// starts with none.
JObject Accounts::put(const JObject& request) {
  Account account;
  account.user = text_of(request, "user");
  if (account.user.empty()) throw Poco::InvalidArgumentException("an account needs \"user\"");
  account.password = text_of(request, "password");
  account.device_token = text_of(request, "device_token", new_guid_token());
  account.cust_id = text_of(request, "cust_id", "123456");
  account.transfer_token = text_of(request, "transfer_token");
  account.pelta_auth_str = text_of(request, "pelta_auth_str", account.user + "-pelta-auth");
  account.banner_text = text_of(request, "banner_text");
  account.login_error_code = static_cast<int>(int_of(request, "login_error_code", 6));
  account.security_policy_id = static_cast<int>(int_of(request, "security_policy_id", 1));
  account.locked = bool_of(request, "locked", false);
  std::lock_guard<std::mutex> lock(_mutex);
  if (Account* old = find(account.user)) {
    *old = account;
  } else {
    _accounts.push_back(account);
  }
  return account_json(account);
}

JArray Accounts::to_json() const {
  std::lock_guard<std::mutex> lock(_mutex);
  JArray array = new Poco::JSON::Array;
  for (const auto& account : _accounts) array->add(account_json(account));
  return array;
}

// Only one header is checked, in this order: Authorization, then PeltaAuthToken, then
// ConversationToken. With none of them the answer is bad_token under mode "none".
AuthDecision Accounts::authorize(const Poco::Net::NameValueCollection& headers) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (headers.has("Authorization")) return by_credentials(headers.get("Authorization"));
  if (headers.has("PeltaAuthToken")) return by_transfer_token(headers.get("PeltaAuthToken"));
  if (headers.has("ConversationToken")) return by_stored_tokens(headers);
  return refuse("none", kBadToken);
}

// Splits at the first colon, so "demo:a:b" is user "demo" with password "a:b". Text without a
// colon is refused as unknown_user even if it names a user. Locked is checked before the password,
// so a locked account reports locked whatever password is given.
AuthDecision Accounts::by_credentials(const std::string& authorization) {
  std::string pair = decode_or_empty(strip_basic(authorization));
  std::size_t colon = pair.find(':');
  Account* account = find(pair.substr(0, colon));
  if (!account || colon == std::string::npos) return refuse("credentials", kUnknownUser);
  if (account->locked) return refuse("credentials", kLocked);
  if (account->password != pair.substr(colon + 1)) return refuse("credentials", kBadPassword);
  return accept(*account, "credentials");
}

// The header is base64-decoded and compared with the stored token as it is; an empty stored token
// never matches.
AuthDecision Accounts::by_transfer_token(const std::string& token) {
  std::string decoded = decode_or_empty(token);
  for (auto& account : _accounts) {
    if (!account.transfer_token.empty() && account.transfer_token == decoded && !account.locked)
      return accept(account, "transfer_token");
  }
  return refuse("transfer_token", kBadToken);
}

// Both tokens are compared without decoding, after any "Basic " is removed; a missing DeviceToken
// becomes empty text.
AuthDecision Accounts::by_stored_tokens(const Poco::Net::NameValueCollection& headers) {
  std::string device = strip_basic(headers.get("DeviceToken", ""));
  std::string conversation = strip_basic(headers.get("ConversationToken", ""));
  for (auto& account : _accounts) {
    if (account.device_token == device && account.conversations.count(conversation) &&
        !account.locked)
      return accept(account, "stored_tokens");
  }
  return refuse("stored_tokens", kBadToken);
}

// Each acceptance adds one more token to the account's conversation set; earlier tokens stay
// valid.
AuthDecision Accounts::accept(Account& account, const std::string& mode) {
  std::string conversation = new_guid_token();
  account.conversations.insert(conversation);
  JObject answer = new_object();
  answer->set("Device_Token", account.device_token);
  answer->set("Conv_Token", conversation);
  answer->set("Cust_ID", account.cust_id);
  answer->set("Login_ErrorCode", account.login_error_code);
  answer->set("BannerText", account.banner_text);
  answer->set("SecurityPolicyId", account.security_policy_id);
  answer->set("PeltaAuthStr", account.pelta_auth_str);
  return {mode, "accepted", answer};
}

// Only the first account with this device token is cleared; false when none has it.
bool Accounts::go_offline(const std::string& device_token) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (auto& account : _accounts) {
    if (account.device_token == device_token) {
      account.conversations.clear();
      return true;
    }
  }
  return false;
}

// An empty token never matches, even an empty pelta_auth_str.
bool Accounts::knows_pelta_token(const std::string& token) const {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& account : _accounts) {
    if (!token.empty() && account.pelta_auth_str == token) return true;
  }
  return false;
}

}  // namespace kovasim
