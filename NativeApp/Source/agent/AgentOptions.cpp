/*
 * Turns a loaded Poco configuration into the typed AgentOptions. A table pairs each key with a
 * pointer to its member, and std::visit hands each entry to set, which calls read for that
 * member's type. read yields nothing for an absent key, and logs and yields nothing for a value
 * Poco cannot convert. So a plain member keeps its initializer, while an optional member becomes
 * empty. Flag groups, the server log level and the message size limit are read after the table,
 * and two values are bounded before the options are returned.
 */
#include "agent/AgentOptions.h"

#include "logging/NativeAppLogging.h"

#include <Poco/Exception.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace qrl {
namespace {

using Poco::Util::AbstractConfiguration;

// One key's value as T; absent, the fallback; unreadable, the fallback and a
// record naming the key, so that a typo in a file is found in the log rather
// than failing a session later.
template <typename T>
std::optional<T> read(const AbstractConfiguration& config, const std::string& key) {
  // An absent key is not an error: nothing is logged and the caller decides what happens.
  if (!config.has(key)) return std::nullopt;
  try {
    // if constexpr picks the getter at compile time. The bool branch must come before the integral
    // one, since bool is integral too and would otherwise be read through getInt64. Integers are
    // read as 64-bit and cast to T. Any other T falls to getString, so T must be constructible
    // from std::string.
    if constexpr (std::is_same_v<T, bool>)
      return config.getBool(key);
    else if constexpr (std::is_same_v<T, double>)
      return config.getDouble(key);
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(config.getInt64(key));
    else
      return config.getString(key);
  } catch (const Poco::Exception& e) {
    // Only Poco::Exception is caught, which is what the getters throw for a value they cannot
    // convert; the record names the full key and Poco's message.
    QRL_ERROR("Configuration key %s cannot be read (%s); its default is used", key.c_str(),
              e.displayText().c_str());
    return std::nullopt;
  }
}

// Plain members: only a readable value overwrites, so an absent or unreadable key leaves the
// member's declared default.
template <typename T>
void set(T& member, const AbstractConfiguration& config, const std::string& key) {
  if (std::optional<T> value = read<T>(config, key)) member = *value;
}

// Optional members: the assignment is unconditional, so an absent or unreadable key leaves the
// option empty. The ping interval test depends on this.
template <typename T>
void set(std::optional<T>& member, const AbstractConfiguration& config, const std::string& key) {
  member = read<T>(config, key);
}

// Every readable member of a group of flags.
std::map<std::string, bool> read_flags(const AbstractConfiguration& config,
                                       const std::string& prefix) {
  // Keys with a readable boolean value are kept; any other child is logged under its full dotted
  // key and left out. Example: {"echo": true, "printImage": "maybe"} gives {echo: true}.
  std::map<std::string, bool> flags;
  AbstractConfiguration::Keys names;
  // keys() lists the direct children of prefix, so each name is a single segment such as "echo".
  config.keys(prefix, names);
  for (const std::string& name : names)
    if (std::optional<bool> value = read<bool>(config, prefix + "." + name)) flags[name] = *value;
  return flags;
}

}  // namespace

AgentOptions read_agent_options(const AbstractConfiguration& config) {
  // Every default comes from the member initializers of the option structs; the reads below only
  // overwrite.
  AgentOptions options;
  LogContent& log = options.log_content;
  CommandOptions& commands = options.commands;
  SessionOptions& session = options.session;
  SignInOptions& sign_in = options.sign_in;
  ShellOptions& shell = options.shell;
  using member = std::variant<bool*, int*, unsigned*, std::string*, std::optional<int64_t>*,
                              std::optional<double>*>;
  // The variant lists every member pointer type this table holds. A member of another type will
  // not compile here until its pointer type is added to the variant and read can produce it.
  const std::pair<const char*, member> keys[] = {
      {"logging.log_json", &log.json},
      {"logging.log_json_line_limit", &log.json_line_limit},
      {"logging.max_frame_text_length", &log.max_frame_text_length},
      {"logging.log_http_transactions", &log.http_transactions},
      {"plugin.remove_response_args", &commands.remove_response_args},
      {"plugin.commands_case_sensitive", &commands.case_sensitive},
      {"plugin.auto_initialize", &commands.auto_initialize},
      {"plugin.defaults.initialize.put_quorlin_id_if_not_found",
       &commands.put_quorlin_id_if_not_found},
      {"plugin.log_result_separately", &commands.log_result_separately},
      {"urls.kova_server_url", &session.server_url},
      {"allbrowser.query_string", &session.user_query},
      {"urls.log_to_server_url", &session.log_to_server_url},
      {"logging.log_frames_as_c#", &session.log_frames_as_csharp},
      {"connection.reconnect_retries", &session.reconnect_retries},
      {"connection.reconnect_delay", &session.reconnect_delay_ms},
      {"connection.keep_alive", &session.keep_alive},
      {"connection.receive_timeout", &session.receive_timeout_ms},
      {"connection.send_timeout", &session.send_timeout_ms},
      {"connection.idle_timeout_minutes", &session.idle_timeout_minutes},
      {"connection.ping_as_kova_command", &session.ping_as_kova_command},
      {"connection.KovaPingIntervalInSeconds", &session.ping_interval_seconds},
      {"connection.KovaPingIntervalMultiplier", &session.ping_interval_multiplier},
      {"plugin.send_printer_changes", &session.send_printer_changes},
      {"urls.authenticate_device", &sign_in.authorize_url},
      {"urls.go_offline", &sign_in.go_offline_url},
      {"urls.webpostage", &sign_in.webpostage_url},
      {"urls.forgot_username", &sign_in.forgot_username_url},
      {"urls.forgot_password", &sign_in.forgot_password_url},
      {"urls.get_webpostage_url", &sign_in.webpostage_address_url},
      {"shell.autostart", &shell.autostart},
      {"shell.outage_notice_seconds", &shell.outage_notice_seconds},
      {"shell.open_url_command", &shell.open_url_command},
      {"Resources.Launch_App_Name", &shell.launch_name},
      {"Resources.Brand_Name", &shell.brand_name},
  };
  // The generic lambda receives the concrete pointer, and overload resolution picks the plain or
  // optional set. A structured binding cannot be captured directly in C++17, which is why key is
  // copied by an init-capture.
  for (const auto& [key, target] : keys)
    std::visit([&config, key = key](auto* value) { set(*value, config, key); }, target);

  // The keys that are more than a value.
  commands.result_caching = read_flags(config, "plugin.result_caching");
  // Both flag maps are assigned whole, replacing whatever the members held.
  commands.result_logging = read_flags(config, "plugin.result_logging");
  // The member's current value is passed as the fallback, so the default declared in
  // SessionOptions is what an absent key leaves.
  session.log_to_server_level =
      level_from_config(config, "logging.log_to_server_level", session.log_to_server_level);
  // Clamped to 1 through INT32_MAX before the cast. A configured 0 becomes 1, and a negative
  // number never turns into a huge size_t. Example: 4096 stays 4096, while 0 gives 1.
  if (std::optional<int64_t> bytes = read<int64_t>(config, "connection.max_message_bytes"))
    session.max_message_bytes = static_cast<size_t>(std::clamp<int64_t>(*bytes, 1, INT32_MAX));
  // Applied after the table has been read, so a configured 0 or a negative value becomes 1.
  shell.outage_notice_seconds = std::max(1, shell.outage_notice_seconds);
  return options;
}

}  // namespace qrl
