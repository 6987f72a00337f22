/*
 * Keeps the sign-in values of KOVAV3Data (SessionID, ConversationToken, UserName, CustID) in a
 * property file under the save directory, with owner-only mode, and holds one process-wide store
 * handle behind a mutex. load() creates the file if it is absent, narrows its mode, parses it and
 * copies the four keys into the public fields. save() writes the fields back through the same
 * configuration object, and clear() empties them in memory only. All three take the object's
 * recursive mutex, so a caller already holding mutex() can call them.
 */
#include "LocalStorage.h"

#include "NativeAppLogging.h"
#include "platform/FileAppend.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <sstream>

namespace qrl {
namespace {

// Owner read and write only; used both when the file is created and when an existing one is
// narrowed.
constexpr unsigned k_private_mode = 0600;

// Function-local statics are built on first use, so the handle and its lock exist before any
// caller whatever the static initialization order.
std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

Poco::AutoPtr<KOVAV3Data>& store_instance() {
  static Poco::AutoPtr<KOVAV3Data> store;
  return store;
}

}  // namespace

KOVAV3Data::KOVAV3Data(const std::string& save_directory)
    : _configuration(new Poco::Util::PropertyFileConfiguration), _save_directory(save_directory) {
  // With an empty directory, path() would be "/" plus the file name, at the root.
  poco_assert_msg(_save_directory.length() > 0, "save_directory.length() > 0");
}

KOVAV3Data::~KOVAV3Data() = default;

std::string KOVAV3Data::path() const {
  return _save_directory + "/" + file_name;
}

bool KOVAV3Data::load() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  const std::string file = path();
  try {
    // A missing file is created first; if that fails, load() returns false without logging.
    if (!Poco::File(file).exists() && !platform::create_file_exclusive(file, k_private_mode))
      return false;
    // Runs on every load, so an existing file gets the private mode before its values are read.
    platform::narrow_file_mode(file, k_private_mode);
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> loaded(
        new Poco::Util::PropertyFileConfiguration(file));
    // The old configuration is replaced only after parsing succeeded; a throw leaves the previous
    // fields untouched.
    _configuration = loaded;
    // A missing key reads as an empty string.
    SessionID = _configuration->getString("SessionID", "");
    ConversationToken = _configuration->getString("ConversationToken", "");
    UserName = _configuration->getString("UserName", "");
    CustID = _configuration->getString("CustID", "");
    return true;
  } catch (const Poco::Exception& e) {
    log_with_error_code(
        Poco::Message::PRIO_ERROR, error_settings,
        format_text("Unable to Load the local settings: %s", e.displayText().c_str()), __FILE__,
        __LINE__);
    return false;
  }
}

bool KOVAV3Data::save() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _configuration->setString("SessionID", SessionID);
  _configuration->setString("ConversationToken", ConversationToken);
  _configuration->setString("UserName", UserName);
  // A CustID of "-1" is cleared both in memory and in the file.
  if (CustID == "-1") CustID.clear();
  _configuration->setString("CustID", CustID);
  // The whole text is built in memory first, so the file is written by a single call with the
  // private mode.
  std::ostringstream text;
  _configuration->save(text);
  platform::write_file_private(path(), text.str(), k_private_mode);
  return true;
}

void KOVAV3Data::clear() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  SessionID.clear();
  ConversationToken.clear();
  UserName.clear();
  CustID.clear();
}

// Returns a copy of the handle, so the caller keeps the store alive even if set_settings_store
// replaces it meanwhile.
Poco::AutoPtr<KOVAV3Data> settings_store() {
  std::lock_guard<std::mutex> lock(store_lock());
  return store_instance();
}

void set_settings_store(Poco::AutoPtr<KOVAV3Data> store) {
  std::lock_guard<std::mutex> lock(store_lock());
  store_instance() = store;
}

}  // namespace qrl
