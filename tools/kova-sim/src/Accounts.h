#pragma once

// The service's user accounts and its device-authorization decisions:
// which header fields sign in whom, and the JSON answer for each outcome.
// Thread-safe.

#include "Json.h"

#include <Poco/Net/NameValueCollection.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kovasim {

struct Account {
  std::string user;
  std::string password;
  std::string device_token;    // "Device_Token": Base64 of a GUID text
  std::string cust_id;         // "Cust_ID"
  std::string transfer_token;  // the authenticator accepted in "PeltaAuthToken", decoded
  std::string pelta_auth_str;  // "PeltaAuthStr", also the web-postage lookup token
  std::string banner_text;
  int login_error_code = 6;
  int security_policy_id = 1;
  bool locked = false;
  std::set<std::string> conversations;  // "Conv_Token"s issued and not gone offline
};

// Login_ErrorCode of the refusals (the login controller's message table).
enum Refusal { kUnknownUser = 0, kBadPassword = 1, kLocked = 2, kBadToken = 3 };

struct AuthDecision {
  std::string mode;     // "credentials", "stored_tokens", "transfer_token" or "none"
  std::string outcome;  // "accepted" or the refusal's name
  JObject answer;       // the seven members of the JSON answer
};

class Accounts {
 public:
  Accounts();

  // Adds or replaces the account of request."user"; members as in Account
  // (absent tokens are made up). Returns the stored account as JSON.
  JObject put(const JObject& request);
  JArray to_json() const;

  // Decides a device-authorization request from its header fields.
  AuthDecision authorize(const Poco::Net::NameValueCollection& headers);

  // Marks the device offline: forgets its conversation tokens. False when no
  // account has that device token.
  bool go_offline(const std::string& device_token);

  // True when some account's "PeltaAuthStr" equals token.
  bool knows_pelta_token(const std::string& token) const;

  void reset();

 private:
  AuthDecision by_credentials(const std::string& authorization);
  AuthDecision by_stored_tokens(const Poco::Net::NameValueCollection& headers);
  AuthDecision by_transfer_token(const std::string& token);
  AuthDecision accept(Account& account, const std::string& mode);
  Account* find(const std::string& user);

  mutable std::mutex _mutex;
  std::vector<Account> _accounts;
};

// The value of a "Basic <token>" header field without the prefix (the whole
// value when the prefix is missing).
std::string strip_basic(const std::string& value);

// Base64 of the canonical upper-case text of a fresh random GUID.
std::string new_guid_token();

}  // namespace kovasim
