#include "net/QRLServerChannel.h"

#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "logging/QRLSplitterChannel.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/Message.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

class QRLServerChannelTest : public testing::SandboxTest {
 protected:
  QRLServerChannelTest() {
    store = new KOVAV3Data(sandbox.home());
    set_settings_store(store);
  }
  ~QRLServerChannelTest() override { set_settings_store({}); }

  std::string expected_prefix(const std::string& text) const {
    return "error_number=0&error_description=os=linux " + text +
           " - AppVersion=" + application_version() + " DeviceName=" + device_name();
  }

  Poco::AutoPtr<KOVAV3Data> store;
};

TEST_F(QRLServerChannelTest, BodyWithoutSessionAndUser) {
  Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel("https://log.example/post"));
  Poco::Message record("x", "Unable to connect", Poco::Message::PRIO_ERROR, "/src/report.txt", 179);
  const std::string body = channel->post_body(record);
  const std::string expected = expected_prefix("Unable to connect") +
                               " - filename=reporttxt(179)&error_cookie=" + error_cookie() +
                               "&log_level=0&log_count=";
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  EXPECT_EQ(std::to_string(log_count()), body.substr(expected.size()));
}

TEST_F(QRLServerChannelTest, BodyWithSessionUserAndErrorCode) {
  store->SessionID = "sid";
  store->UserName = "jdoe";
  store->CustID = "1234";
  Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel("https://log.example/post"));
  Poco::Message record("x", "boom", Poco::Message::PRIO_WARNING);
  record["error_code"] = "1005";
  const std::string body = channel->post_body(record);
  EXPECT_EQ(body.rfind("error_number=1005&", 0), 0u);
  EXPECT_NE(body.find(" session_id=sid username=jdoe(CustID=1234)&error_cookie="),
            std::string::npos);
  EXPECT_NE(body.find("&log_level=1&"), std::string::npos);
  EXPECT_EQ(body.find("filename="), std::string::npos);

  store->SessionID.clear();
  store->UserName.clear();
  EXPECT_NE(
      channel->post_body(record).find("DeviceName=" + device_name() + " username=(CustID=1234)&"),
      std::string::npos);
}

TEST_F(QRLServerChannelTest, LevelsAndMapping) {
  const struct {
    const char* level;  // nullptr: key absent
    const char* url;
    int expected_level;
    bool enabled;
  } cases[] = {{nullptr, "https://x/log", 3, true},
               {"none", "https://x/log", 0, false},
               {"0", "https://x/log", 0, false},
               {"warning", "", 4, false}};
  for (const auto& c : cases) {
    app_config().remove("logging.log_to_server_level");
    if (c.level) app_config().setString("logging.log_to_server_level", c.level);
    testing::CapturedLog log;
    Poco::AutoPtr<QRLServerChannel> channel(new QRLServerChannel(c.url));
    EXPECT_EQ(channel->level(), c.expected_level);
    EXPECT_EQ(channel->enabled(), c.enabled);
    if (c.expected_level == 0) {
      EXPECT_TRUE(log.contains("ServerChannel created: Level = none"));
    }
  }
  const int mapping[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}};
  for (const auto& m : mapping) EXPECT_EQ(QRLServerChannel::log_level(m[0]), m[1]) << m[0];
}

}  // namespace
}  // namespace qrl
