// The preferences domain on Linux: one JSON object in "preferences.json" in
// the brand folder, read once per file and written through on every change.

#include "platform/Preferences.h"

#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace qrl::platform {
namespace {

// One cache for the whole process. The mutex guards every field, and values belongs to the file
// named by path.
struct Store {
  std::mutex mutex;
  std::string path;  // the file `values` was read from
  Poco::JSON::Object::Ptr values;
  // Set only when a write fails; QRLSynchronizePreferences retries the write.
  bool dirty = false;  // a change not yet written
};

// A function-local static, built on first use with thread-safe initialisation.
Store& store() {
  static Store instance;
  return instance;
}

// Empty object for a missing file; false for a file that is not a JSON object.
bool read_values(const std::string& path, Poco::JSON::Object::Ptr& values) {
  values = new Poco::JSON::Object;
  std::ifstream in(path, std::ios::binary);
  // An unopenable file counts as success only when it does not exist, giving the empty object.
  if (!in) return !Poco::File(path).exists();
  std::stringstream text;
  text << in.rdbuf();
  try {
    Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text.str());
    // Valid JSON that is not an object, such as an array, is refused. values keeps the empty
    // object, so lookups find no keys.
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return false;
    values = parsed.extract<Poco::JSON::Object::Ptr>();
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

// Written beside the file and renamed over it, so a reader never sees half a file.
bool write_values(const std::string& path, const Poco::JSON::Object::Ptr& values) {
  std::ostringstream text;
  values->stringify(text, 2);
  std::string temp = path + ".tmp";
  // O_NOFOLLOW refuses a symlink at the temp name, and 0600 applies when the file is created.
  // rename then replaces the target in one step.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string data = text.str();
  // A short write counts as failure, and so does a failed close.
  bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// The values of the current preferences file (a new HOME in tests is a new file).
Poco::JSON::Object::Ptr current(Store& s) {
  std::string path = preferences_path();
  // A reload happens when nothing is cached or the path changed. An unreadable file is logged and
  // replaced by an empty object, and any unsaved change to the old file is dropped.
  if (!s.values || s.path != path) {
    if (!read_values(path, s.values)) QRL_ERROR("Preferences file unreadable: %s", path.c_str());
    s.path = path;
    s.dirty = false;
  }
  return s.values;
}

// The stored value, empty when absent or null.
Poco::Dynamic::Var lookup(const std::string& key) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  Poco::JSON::Object::Ptr values = current(s);
  return values->has(key) ? values->get(key) : Poco::Dynamic::Var();
}

bool read_int32(const Poco::Dynamic::Var& value, int32_t& out) {
  try {
    // convert throws for text that is not a number. A number must be whole and within int32: 3.0
    // gives 3, but 1.5 and 4294967296 are refused.
    double number = value.convert<double>();
    if (number != std::floor(number) || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
      return false;
    out = int32_t(number);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

void store_value(const std::string& key, const Poco::Dynamic::Var& value) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  current(s)->set(key, value);
  // Every change rewrites the whole file. On failure the value stays in memory, so reads still see
  // it and a later synchronize writes it again.
  s.dirty = !write_values(s.path, s.values);
  if (s.dirty) QRL_ERROR("Preferences not written: %s", s.path.c_str());
}

}  // namespace

std::string preferences_path() {
  return Poco::Path(Poco::Path::forDirectory(brand_folder()), "preferences.json").toString();
}

std::string QRLGetPreferencesStringValue(const std::string& key, const std::string& default_value) {
  Poco::Dynamic::Var value = lookup(key);
  if (value.isEmpty()) return default_value;
  if (value.isString()) return value.toString();
  QRL_WARNING("QRLGetPreferencesStringValue: \"%s\" is not a string value", key.c_str());
  return default_value;
}

int32_t QRLGetPreferencesIntValue(const std::string& key, int32_t default_value) {
  Poco::Dynamic::Var value = lookup(key);
  if (value.isEmpty()) return default_value;
  // Booleans are excluded, so true is not read as 1.
  if (value.isNumeric() && !value.isBoolean()) {
    int32_t number = 0;
    return read_int32(value, number) ? number : default_value;
  }
  QRL_WARNING("QRLGetPreferencesIntValue: \"%s\" is not a numeric value", key.c_str());
  return default_value;
}

bool QRLGetPreferencesBooleanValue(const std::string& key, bool default_value) {
  Poco::Dynamic::Var value = lookup(key);
  if (value.isEmpty()) return default_value;
  if (value.isBoolean()) return value.extract<bool>();
  if (value.isNumeric()) {
    int32_t number = 0;
    // Only exactly 1 is true: 2 and 0 are false, and 1.5 falls back to the default.
    return read_int32(value, number) ? number == 1 : default_value;
  }
  if (value.isString()) {
    std::string text = Poco::toLower(value.toString());
    // Any other string is false rather than the default, compared case-insensitively: "Yes" is
    // true.
    return text == "1" || text == "true" || text == "yes";
  }
  QRL_WARNING("QRLGetPreferencesBooleanValue: \"%s\" is not a boolean or numeric value",
              key.c_str());
  return default_value;
}

void QRLSetPreferencesValue(const std::string& key, const Poco::Dynamic::Var& value) {
  // Booleans and strings are stored as they are. Integers are widened to Int64, and anything else,
  // such as a float, is stored as its text.
  if (value.isBoolean() || value.isString())
    store_value(key, value);
  else if (value.isInteger())
    store_value(key, value.convert<Poco::Int64>());
  else
    store_value(key, value.toString());
}

void QRLSetPreferencesStringValue(const std::string& key, const std::string& value) {
  store_value(key, value);
}

void QRLSetPreferencesIntValue(const std::string& key, int32_t value) {
  store_value(key, value);
}

void QRLSetPreferencesBooleanValue(const std::string& key, bool value) {
  store_value(key, value);
}

bool QRLSynchronizePreferences() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  current(s);
  // A pending change is written first. The file is then read again to replace the cache, so edits
  // by another process become visible; if that read fails, the old cache stays.
  bool ok = !s.dirty || write_values(s.path, s.values);
  s.dirty = !ok;
  if (ok) {
    Poco::JSON::Object::Ptr fresh;
    ok = read_values(s.path, fresh);
    if (ok) s.values = fresh;
  }
  if (!ok) QRL_ERROR("CFPreferencesSynchronize failed");
  return ok;
}

}  // namespace qrl::platform
