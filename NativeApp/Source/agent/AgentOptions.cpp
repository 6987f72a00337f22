#include "agent/AgentOptions.h"

#include "logging/NativeAppLogging.h"

#include <Poco/Exception.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <algorithm>

namespace qrl {
namespace {

using Poco::Util::AbstractConfiguration;

// One key's value as T; absent, the fallback; unreadable, the fallback and a
// record naming the key, so that a typo in a file is found in the log rather
// than failing a session later.
template <typename T>
std::optional<T> read(const AbstractConfiguration& config, const std::string& key) {
  if (!config.has(key)) return std::nullopt;
  try {
    if constexpr (std::is_same_v<T, bool>)
      return config.getBool(key);
    else if constexpr (std::is_same_v<T, double>)
      return config.getDouble(key);
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(config.getInt64(key));
    else
      return config.getString(key);
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Configuration key %s cannot be read (%s); its default is used", key.c_str(),
              e.displayText().c_str());
    return std::nullopt;
  }
}

template <typename T>
void set(T& member, const AbstractConfiguration& config, const std::string& key) {
  if (std::optional<T> value = read<T>(config, key)) member = *value;
}

template <typename T>
void set(std::optional<T>& member, const AbstractConfiguration& config, const std::string& key) {
  member = read<T>(config, key);
}

// Every readable member of a group of flags.
std::map<std::string, bool> read_flags(const AbstractConfiguration& config,
                                       const std::string& prefix) {
  std::map<std::string, bool> flags;
  AbstractConfiguration::Keys names;
  config.keys(prefix, names);
  for (const std::string& name : names)
    if (std::optional<bool> value = read<bool>(config, prefix + "." + name)) flags[name] = *value;
  return flags;
}

CommandOptions read_command_options(const AbstractConfiguration& config) {
  CommandOptions options;
  set(options.remove_response_args, config, "plugin.remove_response_args");
  set(options.case_sensitive, config, "plugin.commands_case_sensitive");
  options.result_caching = read_flags(config, "plugin.result_caching");
  options.result_logging = read_flags(config, "plugin.result_logging");
  set(options.auto_initialize, config, "plugin.auto_initialize");
  set(options.put_quorlin_id_if_not_found, config,
      "plugin.defaults.initialize.put_quorlin_id_if_not_found");
  set(options.log_result_separately, config, "plugin.log_result_separately");
  return options;
}

SessionOptions read_session_options(const AbstractConfiguration& config) {
  SessionOptions options;
  set(options.server_url, config, "urls.kova_server_url");
  set(options.user_query, config, "allbrowser.query_string");
  set(options.log_to_server_url, config, "urls.log_to_server_url");
  options.log_to_server_level =
      level_from_config(config, "logging.log_to_server_level", options.log_to_server_level);
  set(options.log_frames_as_csharp, config, "logging.log_frames_as_c#");
  set(options.reconnect_retries, config, "connection.reconnect_retries");
  set(options.reconnect_delay_ms, config, "connection.reconnect_delay");
  set(options.keep_alive, config, "connection.keep_alive");
  set(options.receive_timeout_ms, config, "connection.receive_timeout");
  set(options.send_timeout_ms, config, "connection.send_timeout");
  if (std::optional<int64_t> bytes = read<int64_t>(config, "connection.max_message_bytes"))
    options.max_message_bytes = static_cast<size_t>(std::clamp<int64_t>(*bytes, 1, INT32_MAX));
  set(options.idle_timeout_minutes, config, "connection.idle_timeout_minutes");
  set(options.ping_as_kova_command, config, "connection.ping_as_kova_command");
  set(options.ping_interval_seconds, config, "connection.KovaPingIntervalInSeconds");
  set(options.ping_interval_multiplier, config, "connection.KovaPingIntervalMultiplier");
  set(options.send_printer_changes, config, "plugin.send_printer_changes");
  return options;
}

}  // namespace

AgentOptions read_agent_options(const AbstractConfiguration& config) {
  AgentOptions options;
  options.commands = read_command_options(config);
  options.session = read_session_options(config);
  return options;
}

}  // namespace qrl
