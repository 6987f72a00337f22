/*
 * Tests the body that QRLServerChannel::post_body builds and the channel's level handling, by
 * reading the body back with Poco's HTML form reader and comparing it field by field. The fixture
 * points the token source at a store in the sandbox home, so each test sets session, user and
 * customer through that store; the source is reset when the test ends. Descriptions are checked
 * against expected_description, which repeats the fixed prefix that post_body builds.
 */
#include "net/QRLServerChannel.h"

#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "logging/QRLSplitterChannel.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/Message.h>
#include <Poco/Net/HTMLForm.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace qrl {
namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

// The body's fields as a form reader sees them, in order.
fields form_fields(const std::string& body) {
  // HTMLForm decodes each name and value, so a field split off or forged by an unencoded "&", "="
  // or "+" would show up as an extra or altered entry.
  Poco::Net::HTMLForm form;
  form.read(body);
  return fields(form.begin(), form.end());
}

class QRLServerChannelTest : public testing::SandboxTest {
 protected:
  QRLServerChannelTest() {
    store = new KOVAV3Data(sandbox.home());
    // Changes made to the store later in a test show up in the next body built, as the test at the
    // second half of BodyWithSessionUserAndErrorCode relies on.
    set_token_source(tokens_of(store));
  }
  // Reset so that no later test reads a store belonging to this fixture.
  ~QRLServerChannelTest() override { set_token_source({}); }

  std::string expected_description(const std::string& text) const {
    return "os=linux " + text + " - AppVersion=" + application_version() +
           " DeviceName=" + device_name();
  }

  Poco::AutoPtr<KOVAV3Data> store;
};

TEST_F(QRLServerChannelTest, BodyWithoutSessionAndUser) {
  Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel("https://log.example/post", 3));
  // With an empty store no session or username part appears; PRIO_ERROR maps to log level 0 and
  // the missing error code to error number 0.
  Poco::Message record("x", "Unable to connect", Poco::Message::PRIO_ERROR, "/src/report.txt", 179);
  const std::string body = channel->post_body(record);
  EXPECT_EQ(form_fields(body),
            (fields{{"error_number", "0"},
                    {"error_description",
                     expected_description("Unable to connect") + " - filename=reporttxt(179)"},
                    {"error_cookie", error_cookie()},
                    {"log_level", "0"},
                    {"log_count", std::to_string(log_count())}}));
}

TEST_F(QRLServerChannelTest, BodyWithSessionUserAndErrorCode) {
  store->SessionID = "sid";
  store->UserName = "jdoe";
  store->CustID = "1234";
  Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel("https://log.example/post", 3));
  Poco::Message record("x", "boom", Poco::Message::PRIO_WARNING);
  // The record's "error_code" property becomes the error_number field.
  record["error_code"] = "1005";
  fields body = form_fields(channel->post_body(record));
  ASSERT_EQ(body.size(), 5u);
  EXPECT_EQ(body[0], (fields::value_type{"error_number", "1005"}));
  EXPECT_EQ(body[1].second,
            expected_description("boom") + " session_id=sid username=jdoe(CustID=1234)");
  EXPECT_EQ(body[3], (fields::value_type{"log_level", "1"}));

  // With only the customer left, the username part still appears, with an empty name.
  store->SessionID.clear();
  store->UserName.clear();
  EXPECT_EQ(form_fields(channel->post_body(record))[1].second,
            expected_description("boom") + " username=(CustID=1234)");
}

// Whatever a record holds, the body has the five fields, each value encoded
// so that a form reader gets it back whole.
TEST_F(QRLServerChannelTest, RecordTextsNeitherSplitNorForgeFields) {
  // Names with "&", "=", "+" and a space must come back from encoding and decoding unchanged.
  store->UserName = "j&doe=x+y";
  store->CustID = "12 34";
  Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel("https://log.example/post", 3));
  // Texts with form separators, a made-up field list, "+", "%" sequences, non-ASCII bytes, quotes
  // and path characters, and an empty text.
  const char* const texts[] = {
      "Error: a & b",
      "x=1&error_number=99&log_level=2",
      "1 + 1 = 2",
      "100% sure, %41 stays %41",
      "B\xC3\xBCro \"Lager\" ~/tmp;?#[]",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string body =
        channel->post_body(Poco::Message("x", text, Poco::Message::PRIO_ERROR));
    // Every raw byte must be alphanumeric, one of "-._~", "%", or the separators "&" and "=", so a
    // "+" or a space never appears unencoded.
    for (unsigned char c : body)
      EXPECT_TRUE(std::isalnum(c) || std::string("-._~%&=").find(char(c)) != std::string::npos)
          << "raw byte " << int(c);
    const fields read = form_fields(body);
    ASSERT_EQ(read.size(), 5u);
    const char* const names[] = {"error_number", "error_description", "error_cookie", "log_level",
                                 "log_count"};
    // Five fields in the same order whatever the text, so nothing was split off or injected.
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].first, names[i]);
    EXPECT_EQ(read[0].second, "0");
    EXPECT_EQ(read[1].second, expected_description(text) + " username=j&doe=x+y(CustID=12 34)");
    EXPECT_EQ(read[3].second, "0");
  }
}

TEST_F(QRLServerChannelTest, LevelsAndMapping) {
  const struct {
    int level;
    const char* url;
    bool enabled;
  } cases[] = {{3, "https://x/log", true}, {0, "https://x/log", false}, {4, "", false}};
  for (const auto& c : cases) {
    // Captured before the channel is made, because its constructor logs the level.
    testing::CapturedLog log;
    Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel(c.url, c.level));
    EXPECT_EQ(channel->level(), c.level);
    EXPECT_EQ(channel->enabled(), c.enabled);
    if (c.level == 0) {
      EXPECT_TRUE(log.contains("ServerChannel created: Level = none"));
    }
  }
  // Pairs of Poco priority and posted log level: fatal through error give 0, warning gives 1,
  // notice through trace give 2.
  const int mapping[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}};
  for (const auto& m : mapping) EXPECT_EQ(QRLServerChannel::log_level(m[0]), m[1]) << m[0];
}

}  // namespace
}  // namespace qrl
