#pragma once

// Logging helpers shared by every component: the application logger, records
// carrying an error code, banners, tables, multi-line text, JSON blocks, level
// names, the breadcrumb file and the message log.
//
// Every helper tests the logger's level before composing text. Multi-line
// helpers hold the global log lock so that their lines stay together.

#include "base/ControlCharacters.h"  // without_control_characters, for terminal texts
#include "base/Text.h"
#include "base/Trace.h"

#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class Exception;
namespace Net {
class WebSocket;
}
namespace Util {
class AbstractConfiguration;
class Application;
}  // namespace Util
}  // namespace Poco

namespace qrl {

// The logger every component writes to: the application's logger once the
// application has set up logging, the logger "Application" before that.
Poco::Logger& app_logger();
void set_app_logger(Poco::Logger* logger);

// The process-wide recursive lock held by the splitter, the server channel,
// the multi-line helpers and the HTTP transaction log.
std::recursive_mutex& global_log_lock();

// Logs one record with source file and line, if the logger's level allows.
void log_record(int priority, const std::string& text, const char* file, int line);

#define QRL_LOG(priority, ...)                                                          \
  do {                                                                                  \
    if (::qrl::app_logger().is(priority))                                               \
      ::qrl::log_record(priority, ::qrl::format_text(__VA_ARGS__), __FILE__, __LINE__); \
  } while (0)
#define QRL_FATAL(...) QRL_LOG(Poco::Message::PRIO_FATAL, __VA_ARGS__)
#define QRL_CRITICAL(...) QRL_LOG(Poco::Message::PRIO_CRITICAL, __VA_ARGS__)
#define QRL_ERROR(...) QRL_LOG(Poco::Message::PRIO_ERROR, __VA_ARGS__)
#define QRL_WARNING(...) QRL_LOG(Poco::Message::PRIO_WARNING, __VA_ARGS__)
#define QRL_NOTICE(...) QRL_LOG(Poco::Message::PRIO_NOTICE, __VA_ARGS__)
#define QRL_INFO(...) QRL_LOG(Poco::Message::PRIO_INFORMATION, __VA_ARGS__)
#define QRL_DEBUG(...) QRL_LOG(Poco::Message::PRIO_DEBUG, __VA_ARGS__)
#define QRL_TRACE(...) QRL_LOG(Poco::Message::PRIO_TRACE, __VA_ARGS__)

// Error numbers carried as the record parameter "error_code".
enum error_number {
  error_unrecognized = 1003,  // unrecognized command, server "Error", missing server address
  error_websocket_timeout = 1004,
  error_session = 1005,  // session expired, frame receive or WebSocket connect failure
  error_authentication = 1006,
  error_missing_argument = 1008,
  error_settings = 1010,
};

void log_with_error_code(int priority, int error_number, const std::string& text, const char* file,
                         int line);
void log_with_error_code(int priority, int error_number, const Poco::Exception& e, const char* file,
                         int line);
#define QRL_LOG_CODE(priority, number, text) \
  ::qrl::log_with_error_code(priority, number, text, __FILE__, __LINE__)

// Level names: 0 "none", 1 "fatal" ... 8 "trace".
std::string priority_name(int value, const std::string& fallback);
std::vector<std::string> priority_names(int n);
// A level key: an integer, or a priority name, or "none"; absent gives
// default_level, anything unreadable 0.
int level_from_config(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                      int default_level);

std::string frame_opcode_name(int value, const std::string& fallback);
std::string frame_flags_name(int flags);
std::string websocket_mode_name(int value, const std::string& fallback);
std::string directory_event_name(int value, const std::string& fallback);

struct property_table {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
  void add(const std::string& key, const std::string& value) { entries.emplace_back(key, value); }
};

void log_banner(const std::string& text, bool spaced);
void log_separator(const std::string& prefix);
void log_table(const property_table& table, bool blank_lines);
void log_lines(const std::vector<std::string>& lines, const std::string& prefix);
void log_lines(const std::string& text, const std::string& prefix);
// What the configuration says about what the log holds. Like the logger,
// one for the process: set when the configuration loads (set_log_content),
// the defaults until then. Any thread.
struct LogContent {
  bool json = false;               // "logging.log_json": messages as indented JSON
  unsigned json_line_limit = 100;  // "logging.log_json_line_limit"
  int max_frame_text_length = -1;  // "logging.max_frame_text_length", 0 or less: whole
  bool http_transactions = false;  // "logging.log_http_transactions"
};
void set_log_content(const LogContent& content);
LogContent log_content();

// As indented JSON under title, when log_content().json is on and the text
// has no more lines than its limit: true when written.
bool log_json(const Poco::JSON::Object::Ptr& object, const std::string& title);
bool log_json(const std::string& json, const std::string& title);

// A frame's text cut to log_content().max_frame_text_length.
std::string limit_frame_text(const std::string& text);
// The first keep bytes of text, followed by "... (N more characters)" when
// there is more.
std::string shortened_for_log(const std::string& text, size_t keep);
std::string quote_verbatim(const std::string& text);

void dump_system_properties(const Poco::Util::AbstractConfiguration& config);
void dump_socket_properties(Poco::Net::WebSocket* web_socket);

// Sets up the pipeline of the application (log file per launch under the
// splitter). Defined with the application object.

// --- what reaches the log ---------------------------------------------------------

// A record's text as the log may hold it: the stored device token, its
// decoded form (the session id of every frame) and the conversation token
// shown with their first 4 characters only; control characters (terminal
// escapes, line ends that would forge records) written as "\xNN". Applied by
// the splitter to every record.
std::string log_safe_text(const std::string& text);

// The tokens log_safe_text masks, as the settings store holds them, and
// whom they belong to (the server's log records name them). The sign-in
// registers the source as it loads the store (empty: none); the source
// answers false when the store is busy (a thread that logs while it holds
// the store waits for the log lock the caller may hold), and what was seen
// last serves.
struct stored_tokens {
  std::string device_token;  // the stored SessionID
  std::string conversation_token;
  std::string user_name;
  std::string customer_id;
};
using token_source = std::function<bool(stored_tokens& tokens)>;
void set_token_source(token_source source);
// What the source answers now, or what it answered last; empty without one.
stored_tokens last_stored_tokens();
// The texts log_safe_text masks: the tokens, the session id the device token
// stands for in either letter case; none shorter than 8 characters.
std::vector<std::string> masked_secrets();

// Records made before the log file opens (configuration loading, a sign-in
// on the terminal) are kept instead of going to the console, and written to
// the file once it opens. Standard error shows only fatal and critical ones.
// keep_early_records installs the keeping channel on app_logger();
// take_early_records hands over what was kept (at most the newest 4096).
void keep_early_records();
std::vector<Poco::Message> take_early_records();

// The log file of this launch: the folder is created (and kept) 0700, the
// file 0600. Files "KOVA-*.log" beyond the newest keep_files, or older than
// keep_days days, are removed ("logging.keep_files", 20; "logging.keep_days",
// 30; 0 or less lifts that limit). Returns the path.
std::string prepare_log_file(const Poco::Util::AbstractConfiguration& config,
                             const std::string& folder);
void remove_old_log_files(const std::string& folder, const std::string& current, int keep_files,
                          int keep_days);

// --- breadcrumb file ---------------------------------------------------------

// "/var/tmp/qrl_connect-<uid>.log" (one per user), or $QRL_BREADCRUMB_FILE.
// Written 0600, and only when the file belongs to the user.
std::string breadcrumb_path();
// Appends one line; never follows a symbolic link, never fails visibly.
void write_breadcrumb(const std::string& text);
void delete_breadcrumb();

// --- message log ---------------------------------------------------------------

using message_callback = void (*)(int type, const char* text);

int32_t log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t log_message_if(bool condition, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void set_message_callback(message_callback callback);

}  // namespace qrl
