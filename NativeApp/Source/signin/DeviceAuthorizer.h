#pragma once

// Signs this computer in to the service and keeps the tokens. One HTTPS GET
// carries the credentials in header fields; the JSON answer's device and
// conversation tokens go to the settings store ("KOVAInfoV3.dat" in the
// brand folder), so that the next start reconnects without a password.
//
// Threads: every operation runs on the UI thread, except resetConversation,
// which the application thread calls when its run ends. The token fields
// have a lock of their own; the settings store is written under its mutex.
// No operation throws: failures are logged and answered with false (and
// Login_ErrorCode 9 for an authorization).

#include "agent/AgentOptions.h"
#include "settings/LocalStorage.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Poco::Net {
class HTTPRequest;
}

namespace qrl {

// The outcome of one authorization. The caller sets the initial values;
// the authorizer overwrites them only from a complete answer, or sets
// Login_ErrorCode to 9 when the authorization itself failed.
struct AuthInfo {
  std::string BannerText;
  int32_t SecurityPolicyId = 0;
  int32_t Login_ErrorCode = 0;
  std::string PeltaAuthStr;
};

// How a request proves who is asking.
enum AuthMode { Credentials = 0, StoredTokens = 1, TransferToken = 2 };

// What the service made of the last authorization. Only an answer decides
// about kept tokens: without one (no route, refused or timed-out connection,
// a TLS failure, a server error, a garbled answer, no address configured)
// they are kept and tried again later.
enum class authorization_answer {
  decided,  // a complete answer; its Login_ErrorCode says accepted or refused
  refused,  // 401 or 403: the service does not know these credentials
  none      // no answer that decides anything
};

class DeviceAuthorizer {
 public:
  // Creates the brand folder, makes a new settings store there the
  // process-wide one and loads it (an empty file is created when missing),
  // takes the tokens and the user name from it, and the service's sign-in
  // and going-offline addresses from `options`. Throws
  // Poco::AssertionViolationException when the brand folder is unknown.
  explicit DeviceAuthorizer(const SignInOptions& options = {});
  DeviceAuthorizer(const DeviceAuthorizer&) = delete;
  DeviceAuthorizer& operator=(const DeviceAuthorizer&) = delete;

  // Sign-in with user name and password; on success the user name is saved.
  bool authorizeDevice(const std::string& user_name, const std::string& password, AuthInfo& info);
  // Sign-in with a (percent-encoded) transfer authenticator from the web site;
  // on success the answer's "UserName", else k_transfer_sign_in_user, is
  // saved, so that the next start resumes as after a password sign-in.
  // The placeholder is defined beside the settings store.
  bool authorizeDevice(const std::string& transfer_authenticator, AuthInfo& info);
  // Reconnect with the kept tokens.
  bool reauthorize(AuthInfo& info);
  // The exchange behind the three above. credential is the complete
  // "Authorization" value (Credentials) or "PeltaAuthToken" value
  // (TransferToken); StoredTokens ignores it. True for a 200 answer with a
  // complete JSON object, whose tokens are then stored and saved.
  bool authorize(AuthMode mode, AuthInfo& info, const std::string& credential);
  // How the service answered the last of the exchanges above.
  authorization_answer last_answer() const { return _last_answer.load(); }

  // Tells the service that this device goes offline; failures are only logged.
  void GoOffline();
  // Whether a reconnect without password can be tried: both tokens decode
  // to a GUID form and a user name is kept.
  bool hasStoredTokens() const;
  // After a failed or ended sign-in: drops a device token that is not a
  // Base64 GUID, the conversation token, and every stored value (saved).
  void forgetSession();
  // After the application thread ended: drops the conversation token and
  // empties the settings store in memory only.
  void resetConversation();

  std::string settings_folder() const { return _settings_folder; }
  // The settings store this authorizer loaded and keeps the sign-in in.
  Poco::AutoPtr<KOVAV3Data> store() const { return _store; }
  std::string device_token() const;
  std::string conversation_token() const;
  std::string user_name() const;

 private:
  void set_header_fields(Poco::Net::HTTPRequest& request, AuthMode mode,
                         const std::string& credential) const;
  bool read_answer(const std::string& body, AuthInfo& info);
  void storeTokens(const std::string& device, const std::string& conversation,
                   const std::string& customer);
  void save_user_name(const std::string& name);

  std::string _settings_folder;
  std::string _authorize_url;
  std::string _go_offline_url;
  Poco::AutoPtr<KOVAV3Data> _store;
  std::atomic<authorization_answer> _last_answer{authorization_answer::none};
  std::string _answered_user_name;  // "UserName" of the last complete answer, if any

  mutable std::mutex _mutex;  // guards the three fields below
  std::string _device_token;
  std::string _conversation_token;
  std::string _user_name;  // as loaded: a sign-in writes the new name to the store only
};

}  // namespace qrl
