// What may reach the log and the terminal: tokens masked, control characters
// neutralised; records kept until the log file opens; the log files
// themselves (modes and how many are kept).

#include "base/ControlCharacters.h"
#include "base/Encoding.h"
#include "base/Text.h"
#include "logging/NativeAppLogging.h"

#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <iostream>

namespace qrl {
namespace {

// Shorter values would mask ordinary words.
constexpr size_t k_shortest_secret = 8;

struct secrets {
  std::mutex lock;
  token_source source;
  stored_tokens seen;      // what the source answered last
  std::string session_id;  // the device token decoded, sent in every frame
};

secrets& secret_cache() {
  static secrets cache;
  return cache;
}

// Asks the source, under the cache's lock; what it answered last when it
// cannot answer now.
stored_tokens refreshed(secrets& cache) {
  stored_tokens tokens;
  if (cache.source && cache.source(tokens)) {
    if (cache.seen.device_token != tokens.device_token)
      cache.session_id = base64_decode_word(tokens.device_token);
    cache.seen = tokens;
  }
  return cache.seen;
}

std::string changed_case(std::string text, int (*change)(int)) {
  for (char& c : text) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> masked_secrets() {
  secrets& cache = secret_cache();
  std::lock_guard<std::mutex> cache_lock(cache.lock);
  const stored_tokens tokens = refreshed(cache);
  const std::string& session_id = cache.session_id;
  std::vector<std::string> found;
  for (const std::string* secret :
       {&tokens.device_token, &tokens.conversation_token, &session_id}) {
    if (secret->size() < k_shortest_secret) continue;
    found.push_back(*secret);
  }
  // The session id is a GUID: the service may echo it in either case.
  if (cache.session_id.size() >= k_shortest_secret) {
    for (const std::string& form :
         {changed_case(cache.session_id, ::toupper), changed_case(cache.session_id, ::tolower)})
      if (std::find(found.begin(), found.end(), form) == found.end()) found.push_back(form);
  }
  return found;
}

stored_tokens last_stored_tokens() {
  secrets& cache = secret_cache();
  std::lock_guard<std::mutex> cache_lock(cache.lock);
  return refreshed(cache);
}

namespace {

bool is_control(const std::string& text, size_t i, size_t& length) {
  length = control_character_length(text, i);
  if (length != 0) return true;
  length = 1;
  return false;
}

std::string hex_escape(const std::string& bytes) {
  std::string text;
  char buffer[8];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    text += buffer;
  }
  return text;
}

}  // namespace

void set_token_source(token_source source) {
  secrets& cache = secret_cache();
  std::lock_guard<std::mutex> cache_lock(cache.lock);
  // What was seen stays masked: a token does not stop being one.
  cache.source = std::move(source);
}

std::string log_safe_text(const std::string& text) {
  std::string safe;
  size_t length = 0;
  for (size_t i = 0; i < text.size(); i += length) {
    if (is_control(text, i, length) && text[i] != '\t') {
      if (safe.empty()) safe = text.substr(0, i);
      safe += hex_escape(text.substr(i, length));
    } else if (!safe.empty()) {
      safe.append(text, i, length);
    }
  }
  std::string result = safe.empty() ? text : safe;
  for (const std::string& secret : masked_secrets()) {
    const std::string shown = secret.substr(0, 4) + "***";
    for (size_t at = 0; (at = result.find(secret, at)) != std::string::npos; at += shown.size())
      result.replace(at, secret.size(), shown);
  }
  return result;
}

// --- records before the log file opens ----------------------------------------------

namespace {

constexpr size_t k_early_records = 4096;

class EarlyChannel : public Poco::Channel {
 public:
  void log(const Poco::Message& msg) override {
    if (msg.getPriority() <= Poco::Message::PRIO_CRITICAL)
      std::cerr << log_safe_text(msg.getText()) << std::endl;
    std::lock_guard<std::mutex> lock(_lock);
    if (_records.size() == k_early_records) _records.pop_front();
    _records.push_back(msg);
  }

  std::vector<Poco::Message> take() {
    std::lock_guard<std::mutex> lock(_lock);
    std::vector<Poco::Message> records(_records.begin(), _records.end());
    _records.clear();
    return records;
  }

 protected:
  ~EarlyChannel() override = default;

 private:
  std::mutex _lock;
  std::deque<Poco::Message> _records;
};

Poco::AutoPtr<EarlyChannel>& early_channel() {
  static Poco::AutoPtr<EarlyChannel> channel;
  return channel;
}

std::mutex& early_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void keep_early_records() {
  std::lock_guard<std::mutex> lock(early_lock());
  if (early_channel().isNull()) early_channel() = new EarlyChannel;
  app_logger().setChannel(early_channel());
}

std::vector<Poco::Message> take_early_records() {
  std::lock_guard<std::mutex> lock(early_lock());
  Poco::AutoPtr<EarlyChannel> channel = early_channel();
  early_channel() = nullptr;
  return channel ? channel->take() : std::vector<Poco::Message>();
}

// --- log files ----------------------------------------------------------------------

std::string prepare_log_file(const Poco::Util::AbstractConfiguration& config,
                             const std::string& folder) {
  // The log holds frames, addresses and masked tokens: for the user only.
  if (platform::is_directory(folder))
    platform::make_directory(folder, 0700);
  else
    platform::make_directories(folder, 0700);
  const Poco::LocalDateTime now;
  const std::string path = platform::join_path(
      folder, format_text("KOVA-%04d-%02d-%02d-%02d-%02d-%02d.log", now.year(), now.month(),
                          now.day(), now.hour(), now.minute(), now.second()));
  try {
    // Two launches in one second share the file.
    if (!platform::create_file_exclusive(path, 0600)) platform::narrow_file_mode(path, 0600);
  } catch (const Poco::Exception&) {
    // The file channel reports what it cannot open.
  }
  remove_old_log_files(folder, path, config.getInt("logging.keep_files", 20),
                       config.getInt("logging.keep_days", 30));
  return path;
}

void remove_old_log_files(const std::string& folder, const std::string& current, int keep_files,
                          int keep_days) {
  struct log_file {
    std::string path;
    Poco::Timestamp modified;
  };
  std::vector<log_file> files;
  try {
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
      const std::string& name = it.name();
      if (name.size() < 9 || name.compare(0, 5, "KOVA-") != 0 ||
          name.compare(name.size() - 4, 4, ".log") != 0 || it->path() == current || !it->isFile() ||
          it->isLink())
        continue;
      files.push_back({it->path(), it->getLastModified()});
    }
  } catch (const Poco::Exception&) {
    return;
  }
  // Names carry the launch time: the newest sort last.
  std::sort(files.begin(), files.end(),
            [](const log_file& a, const log_file& b) { return a.path > b.path; });
  const Poco::Timestamp oldest =
      Poco::Timestamp() - Poco::Timespan(std::max(keep_days, 0), 0, 0, 0, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    // The current file is the newest of the kept ones.
    const bool too_many = keep_files > 0 && i + 1 >= static_cast<size_t>(keep_files);
    const bool too_old = keep_days > 0 && files[i].modified < oldest;
    if (too_many || too_old) {
      try {
        Poco::File(files[i].path).remove();
      } catch (const Poco::Exception&) {
      }
    } else {
      platform::narrow_file_mode(files[i].path, 0600);
    }
  }
}

}  // namespace qrl
