/*
 * Drives the dispatcher with JSON request texts through a fake plug-in agent. It checks each
 * command's result, the message and code of the exception process throws, caching by request id,
 * removal of arguments, case sensitivity, and per-command overrides. It also checks that a failed
 * construction is tried again, and the log callback's filtering. run parses the text, keeps the
 * parsed request and the reply for later checks, and always goes through the agent's dispatcher.
 */
#include "base/json/JsonText.h"
#include "commands/PluginCommands.h"

#include "BrandedTest.h"
#include "FakePlugin.h"
#include "TestEnvironment.h"
#include "agent/Agent.h"
#include "product/PlatformInfo.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

class PluginCommandsTest : public testing::BrandedSandboxTest {
 protected:
  // The parsed request is kept so that tests can see which keys processing removed from it.
  Var run(const std::string& json) {
    last_request = json_parse_object(json);
    last_reply = fake.agent.commands().dispatcher().process(last_request);
    return last_reply.result;
  }

  // A RuntimeException is reduced to message#code, so the expected strings include the code. A
  // request that succeeds yields "(no failure)".
  std::string failure(const std::string& json) {
    try {
      run(json);
    } catch (const Poco::RuntimeException& e) {
      return e.message() + "#" + std::to_string(e.code());
    }
    return "(no failure)";
  }

  Object::Ptr last_request;
  CommandReply last_reply;
  testing::FakePluginAgent fake;
};

// Results are compared as text, and the fake's answers embed the arguments it received. A null
// "which" arrives as 0, the string "2" converts to 2, and a numeric echo becomes "12".
TEST_F(PluginCommandsTest, CommandsAndTheirArguments) {
  const struct {
    const char* request;
    const char* result;
  } cases[] = {
      {R"({"request":"echo","string_to_echo":"hi"})", "hi"},
      {R"({"request":"echo"})", ""},
      {R"({"request":"echo","string_to_echo":12})", "12"},
      {R"({"request":"Echo","string_to_echo":"x"})", "x"},
      {R"({"request":"ECHO","string_to_echo":"x"})", "x"},
      {R"({"request":"printerName","which":2})", "printer 2"},
      {R"({"request":"printerName","which":"2"})", "printer 2"},
      {R"({"request":"printerName","which":null})", "printer 0"},
      {R"({"request":"printerTrayName","whichPrinter":1,"whichTray":3})", "tray 1.3"},
      {R"({"request":"getPrinterDetails","which":1,"formatted":true})", "details 1 formatted"},
      {R"({"request":"getMarginInfo","printer_id":"q","paper_id":"4x6"})", "margins q/4x6"},
      {R"({"request":"securityAsset","which":0})", "asset0:base64"},
      {R"({"request":"securityAsset","which":6})", ""},
      {R"({"request":"tenthsOfOunces"})", "42"},
      {R"({"request":"defaultPrinter"})", "1"},
      {R"({"request":"scaleName"})", "Fake Scale"},
      {R"({"request":"SelfUpdate","URL":"https://x/a/setup.pkg"})", "true"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(c.request).convert<std::string>(), c.result) << c.request;
  // The fake records the URL and the file name taken from it, joined by a bar.
  EXPECT_EQ(fake.plugin->last_update, "https://x/a/setup.pkg|setup.pkg");
  // A request without a "request" key, or a null request, returns an empty result rather than
  // throwing.
  EXPECT_TRUE(run(R"({"no_request":1})").isEmpty());
  EXPECT_TRUE(fake.agent.commands().dispatcher().process(nullptr).result.isEmpty());
}

// Every code here is 0. The unconvertible "two" is checked only for its prefix, because the rest
// of its message comes from the conversion.
TEST_F(PluginCommandsTest, FailuresCarryMessageAndCode) {
  testing::CapturedLog log;
  EXPECT_EQ(failure(R"({"request":"frobnicate"})"), "Unrecognized command: frobnicate#0");
  EXPECT_EQ(failure(R"({"request":"printerName"})"), "Argument expected: which#0");
  EXPECT_EQ(failure(R"({"request":"configureScaleInteractively"})"),
            "Method not implemented: configureScaleInteractively#0");
  EXPECT_EQ(failure(R"({"request":"printerName","which":"two"})").rfind("Plugin Error: ", 0), 0u);
  EXPECT_TRUE(log.contains("Unrecognized command: frobnicate"));
  EXPECT_TRUE(log.contains("Argument expected: which"));
  // A failed request leaves the dispatcher usable for the next one.
  EXPECT_EQ(run(R"({"request":"echo","string_to_echo":"still usable"})").toString(),
            "still usable");
}

TEST_F(PluginCommandsTest, CachingByRequestId) {
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":7})");
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":7})");
  EXPECT_EQ(fake.plugin->prints, 1) << "same id twice prints once";
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":8})");
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":7})");
  EXPECT_EQ(fake.plugin->prints, 3) << "a different id in between prints again";
  run(R"({"request":"printImage","print":"p","printx":"x"})");
  run(R"({"request":"printImage","print":"p","printx":"x"})");
  EXPECT_EQ(fake.plugin->prints, 5) << "no id, no caching";
  // The integer 7 and the string "7" do not count as the same id.
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":"7"})");
  EXPECT_EQ(fake.plugin->prints, 6) << "an id of another type is another id";

  // updatePrinters in between does not clear getPrinterInfo's cache, so id 5 gets the old answer.
  // A new id fetches again, and the NE check shows the fake's info changed after the update.
  const std::string first = run(R"({"request":"getPrinterInfo","request_id":5})").toString();
  run(R"({"request":"updatePrinters","request_id":1})");
  EXPECT_EQ(run(R"({"request":"getPrinterInfo","request_id":5})").toString(), first);
  EXPECT_NE(run(R"({"request":"getPrinterInfo","request_id":6})").toString(), first);

  // echo's row has caching off by default, so a repeated id still runs the handler.
  run(R"({"request":"echo","string_to_echo":"a","request_id":1})");
  EXPECT_EQ(run(R"({"request":"echo","string_to_echo":"b","request_id":1})").toString(), "b")
      << "echo does not cache by default";
}

TEST_F(PluginCommandsTest, UpdatePrintersAsksForPrinterInfoInItsReply) {
  EXPECT_TRUE(run(R"({"request":"updatePrinters","request_id":3})").convert<bool>());
  EXPECT_TRUE(last_reply.send_printer_info);
  EXPECT_FALSE(last_request->has("send_printer_info")) << "the request stays the server's";
  run(R"({"request":"updatePrinters","request_id":3})");
  // The cached reply skips the handler, which is what sets send_printer_info.
  EXPECT_FALSE(last_reply.send_printer_info) << "a repeated request is answered from the cache";
  run(R"({"request":"getPrinterInfo"})");
  EXPECT_FALSE(last_reply.send_printer_info);
}

// The first use makes the dispatcher, which initializes once with the default
// put_quorlin_id_if_not_found of true.
TEST_F(PluginCommandsTest, AutoInitializeAtCreation) {
  run(R"({"request":"echo"})");
  EXPECT_EQ(fake.plugin->initialize_arguments, std::vector<bool>{true});
}

class PluginCommandsConfigTest : public PluginCommandsTest {
 protected:
  // Options go through the agent, which passes them to the commands it holds.
  void use(const CommandOptions& options) {
    AgentOptions all;
    all.commands = options;
    fake.agent.set_options(all);
  }
};

TEST_F(PluginCommandsConfigTest, RemovedArgumentsAndCaseSensitivity) {
  CommandOptions options;
  options.remove_response_args = true;
  options.case_sensitive = true;
  options.auto_initialize = false;
  use(options);
  // Only keys read through CommandArgument are removed. "request", "request_id" and unknown keys
  // stay.
  run(R"({"request":"getPrinterDetails","which":1,"formatted":false,"request_id":9,"other":1})");
  EXPECT_FALSE(last_request->has("which"));
  EXPECT_FALSE(last_request->has("formatted"));
  EXPECT_TRUE(last_request->has("request") && last_request->has("request_id") &&
              last_request->has("other"));
  run(R"({"request":"echo","string_to_echo":"kept"})");
  EXPECT_TRUE(last_request->has("string_to_echo"));
  // With case sensitivity on, "Echo" no longer matches the row "echo".
  EXPECT_EQ(failure(R"({"request":"Echo"})"), "Unrecognized command: Echo#0");
  EXPECT_TRUE(fake.plugin->initialize_arguments.empty());
}

TEST_F(PluginCommandsConfigTest, PerCommandCachingAndLoggingOverrides) {
  CommandOptions options;
  // The unknown name is ignored, and echo now caches by request id.
  options.result_caching = {{"echo", true}, {"noSuchCommand", true}};
  options.result_logging = {{"scaleName", false}};
  use(options);
  run(R"({"request":"echo","string_to_echo":"a","request_id":1})");
  EXPECT_EQ(run(R"({"request":"echo","string_to_echo":"b","request_id":1})").toString(), "a");
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":2})");
  run(R"({"request":"printImage","print":"p","printx":"x","request_id":2})");
  EXPECT_EQ(fake.plugin->prints, 1);
  // scaleName's logging is turned off, so its result is copied into loggable_result. echo still
  // logs and leaves it empty.
  run(R"({"request":"scaleName"})");
  EXPECT_EQ(last_reply.loggable_result.toString(), "Fake Scale");
  run(R"({"request":"echo"})");
  EXPECT_TRUE(last_reply.loggable_result.isEmpty());
}

// The first attempt reports 3, so construction throws and check_plugins returns 3. The second
// reports 7, the dispatcher is made, and the fake then reports 0.
TEST_F(PluginCommandsTest, CreationFailureIsRetried) {
  int attempts = 0;
  auto plugin = fake.plugin;
  AgentCommands commands([&attempts, plugin](int32_t* found) {
    *found = ++attempts == 1 ? 3 : 7;
    return plugin;
  });
  EXPECT_EQ(commands.check_plugins(), 3);
  EXPECT_EQ(commands.check_plugins(), 0);
  EXPECT_EQ(attempts, 2);
}

// Level 0 is outside 1 to 5, so it is logged at information. Level 7 is dropped, and the empty and
// null texts are skipped.
TEST(PluginLogCallback, LevelsAndEmptyTexts) {
  testing::CapturedLog log;
  plugin_log_callback(3, "an error");
  plugin_log_callback(7, "dropped debug");
  plugin_log_callback(0, "information");
  plugin_log_callback(2, "");
  plugin_log_callback(2, nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"an error", "information"}));
}

}  // namespace
}  // namespace qrl
