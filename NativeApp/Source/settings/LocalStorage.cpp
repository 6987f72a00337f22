/*
 * Reads and writes the sign-in store as "key: value" text with its own escaping, so every value
 * comes back byte for byte. load() and save() hold the store's recursive mutex. They keep all keys
 * of the file in _values and copy the four known members in or out of it. tokens_of hands the log
 * a reader that only tries the lock, so logging never waits on a thread that is writing the store.
 */
#include "settings/LocalStorage.h"

#include "logging/NativeAppLogging.h"
#include "platform/FileAppend.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

namespace qrl {
namespace {

// Read and write for the owner only.
constexpr unsigned k_private_mode = 0600;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}

std::string escaped(const std::string& value) {
  // Only plain spaces count when finding the value's ends. A tab or form feed at either end is
  // escaped by its own case anyway.
  const size_t first = value.find_first_not_of(' ');
  const size_t last = value.find_last_not_of(' ');
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\\':
        text += "\\\\";
        break;
      case ' ':
        // A reader drops blanks around a value: those at either end are kept
        // by escaping them.
        text += (first == std::string::npos || i < first || i > last) ? "\\ " : " ";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string read_settings_file(const std::string& path) {
  Poco::FileInputStream in(path);
  std::string text;
  char buffer[8192];
  // The last read fills the buffer only partly and reports failure, but gcount() still holds the
  // bytes it got, so the tail of the file is appended too.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string settings_text(const std::map<std::string, std::string>& values) {
  std::string text;
  // Keys come out in ascending order because std::map is ordered. An empty value gives a line such
  // as "CustID: ".
  for (const auto& entry : values) text += entry.first + ": " + escaped(entry.second) + "\n";
  return text;
}

std::map<std::string, std::string> parse_settings_text(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  const size_t end = text.size();
  auto line_end = [&](size_t i) { return i >= end || text[i] == '\n' || text[i] == '\r'; };
  while (at < end) {
    while (at < end && (is_blank(text[at]) || text[at] == '\n' || text[at] == '\r')) ++at;
    if (at >= end) break;
    if (text[at] == '#' || text[at] == '!') {
      while (!line_end(at)) ++at;
      continue;
    }
    std::string key;
    while (!line_end(at) && text[at] != ':' && text[at] != '=') key += text[at++];
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    // Only one separator character is consumed. A key with no separator gets an empty value.
    if (!line_end(at)) ++at;  // the separator
    while (!line_end(at) && is_blank(text[at])) ++at;
    std::string value;
    size_t kept = 0;  // length of value up to its last escaped or non-blank character
    while (!line_end(at)) {
      char c = text[at++];
      // A backslash as the very last byte of the text has nothing after it and is kept as a
      // literal backslash.
      if (c == '\\' && at < end) {
        c = text[at++];
        // A backslash before a line end joins the next line after dropping that line's leading
        // blanks. "con\" followed by a line end and "   tinued" reads as "continued". CR LF counts
        // as one line end.
        if (c == '\n' || c == '\r') {  // continued on the next line
          if (c == '\r' && at < end && text[at] == '\n') ++at;
          while (at < end && is_blank(text[at])) ++at;
          continue;
        }
        value += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c == 'f' ? '\f' : c;
        // An escaped character always counts as kept, so an escaped trailing blank is not trimmed.
        kept = value.size();
        continue;
      }
      value += c;
      if (!is_blank(c)) kept = value.size();
    }
    // Unescaped trailing blanks are cut: "value  " keeps only "value".
    value.resize(kept);
    // Lines with an empty key are dropped. A repeated key keeps its last value.
    if (!key.empty()) values[key] = value;
  }
  return values;
}

KOVAV3Data::KOVAV3Data(const std::string& save_directory) : _save_directory(save_directory) {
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
    // A missing file is created exclusively with mode 0600, so it never exists with wider access.
    // If that creation fails, load() returns false and nothing is read.
    if (!Poco::File(file).exists() && !platform::create_file_exclusive(file, k_private_mode))
      return false;
    // An existing file with wider access, for example 0644, is narrowed to 0600 before its
    // contents are read.
    platform::narrow_file_mode(file, k_private_mode);
    std::map<std::string, std::string> values = parse_settings_text(read_settings_file(file));
    // The swap replaces all held keys with the file's keys. Keys removed from the file vanish, and
    // unknown keys are kept for the next save().
    _values.swap(values);
    auto value = [this](const char* key) {
      const auto found = _values.find(key);
      return found == _values.end() ? std::string() : found->second;
    };
    // A key missing from the file sets its member to empty text, so a load can clear a member.
    SessionID = value("SessionID");
    ConversationToken = value("ConversationToken");
    UserName = value("UserName");
    CustID = value("CustID");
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
  // The four members overwrite their keys in _values; every other key read from the file is
  // written back as it was.
  _values["SessionID"] = SessionID;
  _values["ConversationToken"] = ConversationToken;
  _values["UserName"] = UserName;
  // The member itself is emptied, not only the written value, so the object matches the file after
  // save().
  if (CustID == "-1") CustID.clear();
  _values["CustID"] = CustID;
  platform::write_file_private(path(), settings_text(_values), k_private_mode);
  return true;
}

// _values and the file are left as they are; only a later save() writes the empty members out.
void KOVAV3Data::clear() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  SessionID.clear();
  ConversationToken.clear();
  UserName.clear();
  CustID.clear();
}

token_source tokens_of(Poco::AutoPtr<KOVAV3Data> store) {
  return [store](stored_tokens& tokens) {
    // try_to_lock gives up at once when another thread holds the mutex, and the reader then
    // returns false. Because the mutex is recursive, a thread that already holds it still
    // succeeds.
    std::unique_lock<std::recursive_mutex> lock(store->mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    tokens.device_token = store->SessionID;
    tokens.conversation_token = store->ConversationToken;
    tokens.user_name = shown_user_name(store->UserName);
    tokens.customer_id = store->CustID;
    return true;
  };
}

const char* const k_transfer_sign_in_user = "(transfer sign-in)";

// Only an exact match with the placeholder is hidden; any other stored name is returned unchanged.
std::string shown_user_name(const std::string& stored) {
  return stored == k_transfer_sign_in_user ? std::string() : stored;
}

}  // namespace qrl
