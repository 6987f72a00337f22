/*
 * Tests read_agent_options by parsing JSON text with Poco's JSONConfiguration, where nested
 * objects become dotted keys. The cases cover the defaults with an empty object, each table key
 * reaching its member, flag groups keeping only boolean children, and unreadable values keeping
 * their defaults while being logged. Where a test checks log records, CapturedLog is created
 * before the read so the error records are captured.
 */
#include "agent/AgentOptions.h"

#include "TestEnvironment.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/JSONConfiguration.h>

#include <gtest/gtest.h>

#include <sstream>

namespace qrl {
namespace {

// The AutoPtr releases the reference-counted configuration after the options are copied out, so
// the returned options do not depend on it.
AgentOptions read_json(const std::string& json) {
  std::istringstream text(json);
  Poco::AutoPtr<Poco::Util::JSONConfiguration> config(new Poco::Util::JSONConfiguration(text));
  return read_agent_options(*config);
}

// The expected values here are the initializers declared in SessionOptions; changing a default
// there means changing it here.
TEST(AgentOptions, WithoutKeysTheShippedDefaults) {
  const SessionOptions session = read_json("{}").session;
  EXPECT_EQ(session.server_url, "");
  EXPECT_EQ(session.user_query, "KOVA_USER_ID=");
  EXPECT_EQ(session.log_to_server_level, 3);
  EXPECT_EQ(session.reconnect_retries, 3);
  EXPECT_EQ(session.receive_timeout_ms, 60000);
  EXPECT_EQ(session.max_message_bytes, 16777216u);
  EXPECT_TRUE(session.ping_as_kova_command);
  // With no keys, both optional ping members stay empty.
  EXPECT_FALSE(session.ping_interval_seconds || session.ping_interval_multiplier);
  EXPECT_TRUE(session.send_printer_changes);
}

// Each value differs from its default, so a key that fails to reach its member shows up as a
// failed expectation.
TEST(AgentOptions, EachKeyReachesItsMember) {
  const SessionOptions session = read_json(R"({
    "urls": {"kova_server_url": "wss://kova.example/ws", "log_to_server_url": "https://log/x"},
    "allbrowser": {"query_string": "ID="},
    "logging": {"log_to_server_level": "warning", "log_frames_as_c#": true},
    "connection": {"reconnect_retries": 5, "reconnect_delay": 50, "keep_alive": false,
                   "receive_timeout": 300, "send_timeout": 400, "max_message_bytes": 4096,
                   "idle_timeout_minutes": 7, "ping_as_kova_command": false,
                   "KovaPingIntervalInSeconds": 30, "KovaPingIntervalMultiplier": 1.5},
    "plugin": {"send_printer_changes": false}})")
                                     .session;
  EXPECT_EQ(session.server_url, "wss://kova.example/ws");
  EXPECT_EQ(session.user_query, "ID=");
  EXPECT_EQ(session.log_to_server_url, "https://log/x");
  // The level arrives as a name and is turned into a number by level_from_config; for "warning"
  // this expects 4.
  EXPECT_EQ(session.log_to_server_level, 4);
  EXPECT_TRUE(session.log_frames_as_csharp);
  EXPECT_EQ(session.reconnect_retries, 5);
  EXPECT_EQ(session.reconnect_delay_ms, 50);
  EXPECT_FALSE(session.keep_alive);
  EXPECT_EQ(session.receive_timeout_ms, 300);
  EXPECT_EQ(session.send_timeout_ms, 400);
  EXPECT_EQ(session.max_message_bytes, 4096u);
  EXPECT_EQ(session.idle_timeout_minutes, 7);
  EXPECT_FALSE(session.ping_as_kova_command);
  EXPECT_EQ(session.ping_interval_seconds, 30);
  // Exact equality is sound here because 1.5 is exactly representable as a double.
  EXPECT_EQ(session.ping_interval_multiplier, 1.5);
  EXPECT_FALSE(session.send_printer_changes);
}

TEST(AgentOptions, SignInShellAndLogContentKeys) {
  const AgentOptions options = read_json(R"({"shell": {"autostart": false,
    "outage_notice_seconds": 0, "open_url_command": "/usr/bin/true"},
    "Resources": {"Launch_App_Name": "Launch", "Brand_Name": "Belvane"},
    "urls": {"authenticate_device": "https://a/auth", "go_offline": "https://a/off",
             "webpostage": "https://a/web", "forgot_username": "https://a/un",
             "forgot_password": "https://a/pw", "get_webpostage_url": "https://a/where"},
    "logging": {"log_json": true, "log_json_line_limit": 7, "max_frame_text_length": 80,
                "log_http_transactions": true}})");
  // The keys under "logging" land in log_content, not in the session options.
  const LogContent& content = options.log_content;
  EXPECT_TRUE(content.json && content.http_transactions);
  EXPECT_EQ(content.json_line_limit, 7u);
  EXPECT_EQ(content.max_frame_text_length, 80);
  const SignInOptions& urls = options.sign_in;
  // The six addresses are joined in member order, so a key sent to the wrong member reorders the
  // text and fails the comparison.
  EXPECT_EQ(urls.authorize_url + urls.go_offline_url + urls.webpostage_url +
                urls.forgot_username_url + urls.forgot_password_url + urls.webpostage_address_url,
            "https://a/authhttps://a/offhttps://a/webhttps://a/unhttps://a/pwhttps://a/where");
  const ShellOptions& shell = options.shell;
  EXPECT_EQ(shell.launch_name, "Launch");
  EXPECT_EQ(shell.brand_name, "Belvane");
  EXPECT_FALSE(shell.autostart);
  // The configured 0 is raised to 1 by the std::max applied after the table.
  EXPECT_EQ(shell.outage_notice_seconds, 1) << "a notice is never due at once";
  EXPECT_EQ(shell.open_url_command, "/usr/bin/true");
  // A separate empty read checks the default that the custom command above replaced.
  EXPECT_EQ(read_json("{}").shell.open_url_command, "xdg-open");
}

TEST(AgentOptions, PerCommandFlagsKeepOnlyWhatReadsAsABoolean) {
  // Created before the read, so the record for printImage is captured.
  testing::CapturedLog log;
  const CommandOptions commands = read_json(R"({"plugin": {
    "remove_response_args": true, "commands_case_sensitive": true, "auto_initialize": false,
    "log_result_separately": true,
    "defaults": {"initialize": {"put_quorlin_id_if_not_found": false}},
    "result_caching": {"echo": true, "printImage": "maybe"},
    "result_logging": {"scaleName": false}}})")
                                      .commands;
  EXPECT_TRUE(commands.remove_response_args && commands.case_sensitive);
  EXPECT_FALSE(commands.auto_initialize || commands.put_quorlin_id_if_not_found);
  EXPECT_TRUE(commands.log_result_separately);
  // "maybe" cannot be read as a boolean, so printImage is left out of the map rather than stored
  // as false.
  EXPECT_EQ(commands.result_caching, (std::map<std::string, bool>{{"echo", true}}));
  EXPECT_EQ(commands.result_logging, (std::map<std::string, bool>{{"scaleName", false}}));
  // The record carries the full dotted key that read_flags builds from the prefix and the child
  // name.
  EXPECT_TRUE(log.contains("Configuration key plugin.result_caching.printImage cannot be read"));
}

// A typo in a deployment's file is named in the log and costs only that key.
TEST(AgentOptions, AnUnreadableValueKeepsItsDefaultAndIsLogged) {
  testing::CapturedLog log;
  // One JSON document holds several kinds of bad input at once: strings where numbers or booleans
  // belong, a 0 size limit and an unknown level name.
  const SessionOptions session = read_json(R"({
    "connection": {"receive_timeout": "soon", "keep_alive": "maybe", "max_message_bytes": 0,
                   "KovaPingIntervalInSeconds": "x"},
    "logging": {"log_to_server_level": "loud"}})")
                                     .session;
  // "soon" fails getInt64, so the default of 60000 stays.
  EXPECT_EQ(session.receive_timeout_ms, 60000);
  EXPECT_TRUE(session.keep_alive);
  // 0 is a readable integer, so it is not logged; the clamp raises it to 1.
  EXPECT_EQ(session.max_message_bytes, 1u) << "never a limit that refuses every message";
  // The unreadable "x" leaves the optional member empty.
  EXPECT_FALSE(session.ping_interval_seconds) << "the server's interval then";
  // Unlike the other keys, an unknown level name does not keep the default of 3; level_from_config
  // gives 0 for it.
  EXPECT_EQ(session.log_to_server_level, 0) << "an unknown level posts nothing";
  EXPECT_TRUE(log.contains("Configuration key connection.receive_timeout cannot be read"));
  EXPECT_TRUE(log.contains("Configuration key connection.keep_alive cannot be read"));
}

}  // namespace
}  // namespace qrl
