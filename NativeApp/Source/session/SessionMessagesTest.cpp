/*
 * Checks how received text becomes Message or Error objects, including error codes, payloads,
 * empty commands and non-object text. Also checks that the wire writer sorts member names at every
 * level while leaving array order alone.
 */
#include "base/json/JsonText.h"
#include "session/SessionMessages.h"

#include <Poco/JSON/Array.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

TEST(SessionMessages, ErrorCodes) {
  // Each row pairs a frame with the code atoi-style reading must give: a string or a number, a
  // missing member, digits after or before letters.
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {
      {R"({"command":"Error","error_code":"42","description":"d"})", 42},
      {R"({"command":"Error","error_code":42})", 42},
      {R"({"command":"Error"})", 0},
      {R"({"command":"Error","error_code":"abc12"})", 0},
      {R"({"command":"Error","error_code":"12abc"})", 12},
  };
  for (const auto& c : cases) {
    auto error = std::dynamic_pointer_cast<Error>(message_of(c.text));
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->error_code, c.code) << c.text;
  }
  auto error =
      std::dynamic_pointer_cast<Error>(message_of(R"({"command":"Error","description":"bad"})"));
  EXPECT_EQ(error->description, "bad");
  // Only the exact command "Error" makes an Error; the dynamic cast of any other message is null.
  EXPECT_FALSE(std::dynamic_pointer_cast<Error>(message_of(R"({"command":"error"})")))
      << "lower case is an ordinary message";
}

TEST(SessionMessages, PayloadsCommandsAndText) {
  auto request = message_of(R"({"command":"RequestForNativeApp","payload":{"request":"echo"}})");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->is("RequestForNativeApp"));
  ASSERT_FALSE(request->payload.isNull());
  EXPECT_EQ(get_text(request->payload, "request"), "echo");
  for (const char* text : {R"({"command":"RequestForNativeApp","payload":"x"})",
                           R"({"command":"RequestForNativeApp","payload":[1]})"}) {
    auto message = message_of(text);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->payload.isNull()) << text;
  }
  EXPECT_FALSE(message_of(R"({"command":""})"));
  EXPECT_FALSE(message_of("[1,2]"));
  // The message text is the one the framework throws when an empty value is converted. It is
  // compared to show that the exception passes through message_of unchanged.
  try {
    message_of(R"({"other":1})");
    FAIL() << "no exception";
  } catch (const Poco::InvalidAccessException& e) {
    EXPECT_EQ(e.message(), "Can not convert empty value.");
  }
  EXPECT_EQ(get_text(json_parse_object(R"({"n":5})"), "n"), "5");
  EXPECT_EQ(get_text(json_parse_object(R"({"n":5})"), "missing"), "");
  EXPECT_THROW(Message("", nullptr), Poco::NullPointerException);
}

TEST(WireText, CompactAndSortedAtEveryLevel) {
  // Key-order preservation is switched on, and the keys are inserted in descending order, so a
  // sorted result can only come from wire_text itself.
  Poco::JSON::Object::Ptr info(new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER));
  for (const char* key : {"SessionId", "ServerUrl", "ServerTimeStamp", "RandomId",
                          "NativeAppVersion", "DeviceName", "Action"})
    info->set(key, std::string("v"));
  Poco::JSON::Object::Ptr message(new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER));
  message->set("command", "ConnectNativeApp");
  message->set("KOVAInfo", info);
  Poco::JSON::Array::Ptr list(new Poco::JSON::Array);
  list->add(1);
  list->add("a \"q\"");
  message->set("list", list);
  // "KOVAInfo" precedes "command" because upper-case letters sort before lower-case ones. The
  // nested object is sorted as well, the list keeps 1 before the string, and the quotes inside it
  // are escaped.
  EXPECT_EQ(
      wire_text(message),
      R"({"KOVAInfo":{"Action":"v","DeviceName":"v","NativeAppVersion":"v","RandomId":"v",)"
      R"("ServerTimeStamp":"v","ServerUrl":"v","SessionId":"v"},"command":"ConnectNativeApp",)"
      R"("list":[1,"a \"q\""]})");
}

}  // namespace
}  // namespace qrl
