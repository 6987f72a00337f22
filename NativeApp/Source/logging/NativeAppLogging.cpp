/*
 * Implements the shared logging helpers: it finds the application logger, writes records with
 * their source location and an optional error code, and lays out banners, separators, tables, line
 * lists and JSON blocks as information records. Each helper checks the logger's level before it
 * builds any text. The multi-line helpers hold the global recursive lock, so a helper that calls
 * another one (log_json calling log_separator and log_lines) can lock again without deadlock.
 * Level, opcode, flag, mode and directory-event names come from small lookup tables, and the log
 * content settings are atomics that each frame reads without a lock.
 */
#include "logging/NativeAppLogging.h"
#include "base/Text.h"
#include "base/json/JsonText.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace qrl {
namespace {

// Null until set_app_logger is called; while it is null, app_logger falls back to Poco's
// "Application" logger.
std::atomic<Poco::Logger*> g_logger{nullptr};

// Indexed by priority number: 0 is "none", then 1 "fatal" through 8 "trace", in the order of
// Poco::Message priorities.
const char* const k_priority_names[] = {"none",   "fatal",       "critical", "error", "warning",
                                        "notice", "information", "debug",    "trace"};

struct named_value {
  int value;
  const char* name;
};

// Linear scan that returns the first entry with a matching value, and fallback when no entry
// matches.
std::string name_of(const named_value* table, size_t size, int value, const std::string& fallback) {
  for (size_t i = 0; i < size; ++i)
    if (table[i].value == value) return table[i].name;
  return fallback;
}

const named_value k_opcodes[] = {{0, "FRAME_OP_CONT"},   {1, "FRAME_OP_TEXT"},
                                 {2, "FRAME_OP_BINARY"}, {8, "FRAME_OP_CLOSE"},
                                 {9, "FRAME_OP_PING"},   {10, "FRAME_OP_PONG"}};
// Bit masks rather than exclusive values: frame_flags_name tests each bit, so a combined value
// yields several names.
const named_value k_flags[] = {{128, "FRAME_FLAG_FIN"},
                               {64, "FRAME_FLAG_RSV1"},
                               {32, "FRAME_FLAG_RSV2"},
                               {16, "FRAME_FLAG_RSV3"}};
const named_value k_modes[] = {{0, "WS_SERVER"}, {1, "WS_CLIENT"}};
const named_value k_directory_events[] = {{1, "DW_ITEM_ADDED"},
                                          {2, "DW_ITEM_REMOVED"},
                                          {4, "DW_ITEM_MODIFIED"},
                                          {8, "DW_ITEM_MOVED_FROM"},
                                          {16, "DW_ITEM_MOVED_TO"}};

bool info_enabled() {
  return app_logger().information();
}

// The record carries this file and line, not the caller's.
void info(const std::string& text) {
  log_record(Poco::Message::PRIO_INFORMATION, text, __FILE__, __LINE__);
}

}  // namespace

Poco::Logger& app_logger() {
  Poco::Logger* logger = g_logger.load();
  return logger ? *logger : Poco::Logger::get("Application");
}

void set_app_logger(Poco::Logger* logger) {
  g_logger.store(logger);
}

std::recursive_mutex& global_log_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void log_record(int priority, const std::string& text, const char* file, int line) {
  Poco::Logger& logger = app_logger();
  // Returning here skips building the Poco::Message when the level filters the record out.
  if (!logger.is(priority)) return;
  logger.log(Poco::Message(logger.name(), text, static_cast<Poco::Message::Priority>(priority),
                           file, line));
}

void log_with_error_code(int priority, int error_number, const std::string& text, const char* file,
                         int line) {
  Poco::Logger& logger = app_logger();
  if (!logger.is(priority)) return;
  Poco::Message message(logger.name(), text, static_cast<Poco::Message::Priority>(priority), file,
                        line);
  // Stored as the message parameter "error_code", next to the text rather than inside it.
  message["error_code"] = std::to_string(error_number);
  logger.log(message);
}

void log_with_error_code(int priority, int error_number, const Poco::Exception& e, const char* file,
                         int line) {
  log_with_error_code(priority, error_number, e.displayText(), file, line);
}

std::string priority_name(int value, const std::string& fallback) {
  // Only 1 to 8 are named, so priority_name(0, "x") gives "x" even though the table holds "none"
  // at 0.
  if (value < 1 || value > 8) return fallback;
  return k_priority_names[value];
}

std::vector<std::string> priority_names(int n) {
  std::vector<std::string> names;
  // Capped at 8: priority_names(20) gives the eight names from "fatal" to "trace", and
  // priority_names(0) gives none.
  for (int i = 1; i <= n && i <= 8; ++i) names.push_back(k_priority_names[i]);
  return names;
}

int level_from_config(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                      int default_level) {
  if (!config.has(key)) return default_level;
  try {
    // An integer value is returned as it stands. When it does not parse as one, the text is
    // matched against the names, so "warning" gives 4 and "none" gives 0.
    return config.getInt(key);
  } catch (const Poco::Exception&) {
  }
  try {
    const std::string name = config.getString(key);
    for (int i = 0; i <= 8; ++i)
      if (name == k_priority_names[i]) return i;
  } catch (const Poco::Exception&) {
  }
  // A value that is present but unreadable gives 0, not default_level.
  return 0;
}

std::string frame_opcode_name(int value, const std::string& fallback) {
  return name_of(k_opcodes, std::size(k_opcodes), value, fallback);
}

// Only the four high bits are named: flags 129 give "FRAME_FLAG_FIN", because bit 1 is not in
// k_flags.
std::string frame_flags_name(int flags) {
  std::string text;
  for (const named_value& flag : k_flags) {
    if ((flags & flag.value) == 0) continue;
    if (!text.empty()) text += " ";
    text += flag.name;
  }
  return text;
}

std::string websocket_mode_name(int value, const std::string& fallback) {
  return name_of(k_modes, std::size(k_modes), value, fallback);
}

std::string directory_event_name(int value, const std::string& fallback) {
  return name_of(k_directory_events, std::size(k_directory_events), value, fallback);
}

void log_banner(const std::string& text, bool spaced) {
  if (!info_enabled()) return;
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  std::string title;
  for (char c : text) {
    if (spaced && !title.empty()) title += ' ';
    // Uppercases ASCII letters only. With spaced set, a space goes between the characters, so "ab"
    // becomes "A B".
    title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // A console channel gets the title between two rules of '=' as long as the title; any other
  // channel gets one bracketed line.
  if (dynamic_cast<Poco::ConsoleChannel*>(app_logger().getChannel().get()) != nullptr) {
    const std::string rule(title.size(), '=');
    info(rule);
    info(title);
    info(rule);
  } else {
    info("[ " + title + " ]");
  }
}

void log_separator(const std::string& prefix) {
  if (!info_enabled()) return;
  info(prefix + std::string(40, '-'));
}

void log_table(const property_table& table, bool blank_lines) {
  if (!info_enabled()) return;
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  size_t width = 0;
  // The widest key sets the padding for every key, so the colons line up.
  for (const auto& entry : table.entries) width = std::max(width, entry.first.size());
  if (blank_lines) info("");
  for (const auto& entry : table.entries) {
    const std::string key = pad_right(entry.first, width);
    if (table.name.empty())
      info(key + " : " + entry.second);
    else
      info(table.name + "." + key + " : " + entry.second);
  }
  if (blank_lines) info("");
}

void log_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  if (!info_enabled()) return;
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  for (const std::string& line : lines) info(prefix + line);
}

void log_lines(const std::string& text, const std::string& prefix) {
  if (!info_enabled()) return;
  log_lines(split_lines(text), prefix);
}

namespace {

// Read on every frame: each member on its own, without a lock.
struct {
  std::atomic<bool> json{false};
  std::atomic<unsigned> json_line_limit{100};
  std::atomic<int> max_frame_text_length{-1};
  std::atomic<bool> http_transactions{false};
} g_content;

}  // namespace

void set_log_content(const LogContent& content) {
  g_content.json = content.json;
  g_content.json_line_limit = content.json_line_limit;
  g_content.max_frame_text_length = content.max_frame_text_length;
  g_content.http_transactions = content.http_transactions;
}

LogContent log_content() {
  return {g_content.json, g_content.json_line_limit, g_content.max_frame_text_length,
          g_content.http_transactions};
}

bool log_json(const Poco::JSON::Object::Ptr& object, const std::string& title) {
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  // The lock is taken before any check, so the whole block is written without other helpers' lines
  // mixed in.
  if (!g_content.json || object.isNull()) return false;
  if (!info_enabled()) return false;
  std::vector<std::string> lines = split_lines(json_to_text(object, 2, -1));
  // The limit counts the JSON lines before the title is inserted; a longer object is not logged at
  // all and the call returns false.
  if (lines.size() > g_content.json_line_limit) return false;
  log_separator("+");
  if (!title.empty()) lines.insert(lines.begin(), title);
  log_lines(lines, "|");
  log_separator("+");
  return true;
}

bool log_json(const std::string& json, const std::string& title) {
  // Every frame passes here: parse only when the records would be written.
  if (json.empty() || !g_content.json || !info_enabled()) return false;
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var result = parser.parse(json);
    // Only a top-level object is logged. Arrays and scalars return false, and parse errors are
    // caught as Poco::Exception.
    if (result.type() != typeid(Poco::JSON::Object::Ptr)) return false;
    return log_json(result.extract<Poco::JSON::Object::Ptr>(), title);
  } catch (const Poco::Exception&) {
    return false;
  }
}

std::string limit_frame_text(const std::string& text) {
  const int limit = g_content.max_frame_text_length;
  // With a limit of 5, "abcdefgh" becomes "abcde..."; a limit of 0 or less returns the whole text.
  if (limit > 0 && static_cast<size_t>(limit) < text.size()) return text.substr(0, limit) + "...";
  return text;
}

std::string shortened_for_log(const std::string& text, size_t keep) {
  if (text.size() <= keep) return text;
  // With keep 3, "abcdef" becomes "abc... (3 more characters)".
  return text.substr(0, keep) + "... (" + std::to_string(text.size() - keep) + " more characters)";
}

std::string quote_verbatim(const std::string& text) {
  std::string quoted = "@\"";
  for (char c : text) {
    quoted += c;
    // Each quote is doubled inside @"...", so a"b becomes @"a""b".
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace qrl
