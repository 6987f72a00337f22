#pragma once

// The settings store of the sign-in state ("KOVAInfoV3.dat").

#include "logging/NativeAppLogging.h"

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qrl {

// The device token (SessionID), conversation token, user name and customer
// number that survive a restart. The file is created and rewritten with mode
// 0600: it holds tokens.
//
// Threads: the UI thread writes it at sign-in and sign-out, the application
// thread reads it. Members are guarded by mutex(); hold it (lock_guard) around
// any read or write that must be consistent. load() and save() take it.
class KOVAV3Data : public Poco::Util::PropertyFileConfiguration {
 public:
  static constexpr const char* file_name = "KOVAInfoV3.dat";

  // save_directory must not be empty (assertion "save_directory.length() > 0").
  explicit KOVAV3Data(const std::string& save_directory);

  // Values are stored and read back exactly, white space and "${" included
  // (see settings_text / parse_settings_text).
  // Reads the file into the four members; creates it empty when missing.
  // Failures are logged (error 1010) and give false; members keep their values.
  bool load();
  // Writes the four members (CustID "-1" becomes empty). Throws the framework's
  // file exceptions on failure.
  bool save();
  // Empties the four members in memory only.
  void clear();

  std::string path() const;
  std::recursive_mutex& mutex() const { return _mutex; }

  std::string SessionID;
  std::string ConversationToken;
  std::string UserName;
  std::string CustID;

 protected:
  ~KOVAV3Data() override;

 private:
  // Every key of the file, the four members' among them, as read: keys this
  // version does not know are written back unchanged.
  std::map<std::string, std::string> _values;
  std::string _save_directory;
  mutable std::recursive_mutex _mutex;
};

// The settings file's text: "key: value" lines in ascending key order. Tab,
// carriage return, line feed, form feed and backslash are written "\t",
// "\r", "\n", "\f", "\\"; blanks at either end of a value as "\ ", so
// that reading gives back exactly the value written.
std::string settings_text(const std::map<std::string, std::string>& values);
// Reads that text, and also what earlier versions wrote: "key: value" or
// "key=value", blanks around keys and values dropped unless escaped, "#" and
// "!" lines ignored, a backslash at the end of a line continuing the value.
// Nothing is expanded.
std::map<std::string, std::string> parse_settings_text(const std::string& text);

// The user name kept after a sign-in by transfer authenticator whose answer
// names no user: resuming needs a name, and none was typed. Never shown or
// sent as a name (see shown_user_name).
extern const char* const k_transfer_sign_in_user;
// The stored user name as the user and the service may see it: empty for
// the placeholder above.
std::string shown_user_name(const std::string& stored);

// What the log masks and names, read from `store` (logging/NativeAppLogging.h).
token_source tokens_of(Poco::AutoPtr<KOVAV3Data> store);

}  // namespace qrl
