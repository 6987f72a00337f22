// The device authorizer without a server: the settings file, the stored-token
// rule, forgetting and resetting, and the failures that need no network.

#include "base/Encoding.h"
#include "signin/DeviceAuthorizer.h"

#include "BrandedTest.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <memory>

namespace qrl {
namespace {

using testing::read_file;
using testing::write_file;

const std::string k_guid = "1BD40A6E-69A8-4A0E-8ED3-A1A5B12FA2AF";
const std::string k_other_guid = "655da341-e5e1-4499-9151-a2a1916906df";

class DeviceAuthorizerTest : public testing::BrandedSandboxTest {
 protected:
  std::string folder() const { return sandbox.home() + "/.local/share/Quorlin"; }
  std::string settings_file() const { return folder() + "/KOVAInfoV3.dat"; }
  void write_settings(const std::string& device, const std::string& conversation,
                      const std::string& user) {
    write_file(settings_file(), "SessionID: " + device + "\nConversationToken: " + conversation +
                                    "\nUserName: " + user + "\nCustID: 4242\n");
  }
};

TEST_F(DeviceAuthorizerTest, ConstructionLoadsTheSettingsFileOfTheBrandFolder) {
  const std::string device = base64_encode_bytes(k_guid);
  const std::string conversation = base64_encode_bytes(k_other_guid);
  write_settings(device, conversation, "jdoe");
  DeviceAuthorizer authorizer;
  EXPECT_EQ(authorizer.settings_folder(), folder());
  EXPECT_EQ(authorizer.device_token(), device);
  EXPECT_EQ(authorizer.conversation_token(), conversation);
  EXPECT_EQ(authorizer.user_name(), "jdoe");
  Poco::AutoPtr<KOVAV3Data> store = authorizer.store();
  ASSERT_FALSE(store.isNull());
  EXPECT_EQ(store->path(), settings_file());
  EXPECT_EQ(store->CustID, "4242");
}

TEST_F(DeviceAuthorizerTest, MissingSettingsFileIsCreatedPrivateAndEmpty) {
  DeviceAuthorizer authorizer;
  struct stat info {};
  ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(authorizer.device_token(), "");
  EXPECT_FALSE(authorizer.hasStoredTokens());
}

TEST_F(DeviceAuthorizerTest, EachAuthorizerLoadsAStoreOfItsOwn) {
  write_settings(base64_encode_bytes(k_guid), base64_encode_bytes(k_other_guid), "jdoe");
  DeviceAuthorizer first;
  first.resetConversation();
  DeviceAuthorizer second;
  EXPECT_NE(second.store().get(), first.store().get());
  EXPECT_EQ(second.store()->UserName, "jdoe") << "read from the file, not the first one's memory";
}

TEST_F(DeviceAuthorizerTest, StoredTokensNeedTwoBase64GuidsAndAUserName) {
  const std::string guid = base64_encode_bytes(k_guid);
  const std::string lower = base64_encode_bytes(k_other_guid);
  const struct {
    std::string device;
    std::string conversation;
    std::string user;
    bool usable;
  } cases[] = {
      {guid, lower, "jdoe", true},
      {lower, guid, "jdoe", true},
      {guid, lower, "", false},
      {"", lower, "jdoe", false},
      {guid, "", "jdoe", false},
      {base64_encode_bytes("not-a-guid"), lower, "jdoe", false},
      {guid, k_other_guid, "jdoe", false},  // not Base64 of a GUID
      {base64_encode_bytes("1BD40A6E69A84A0E8ED3A1A5B12FA2AF"), lower, "jdoe", false},
      {base64_encode_bytes("1BD40A6E-69A8-4A0E-8ED3-A1A5B12FA2AG"), lower, "jdoe", false},
      {base64_encode_bytes(k_guid + "0"), lower, "jdoe", false},
  };
  for (const auto& c : cases) {
    write_settings(c.device, c.conversation, c.user);
    DeviceAuthorizer authorizer;
    EXPECT_EQ(authorizer.hasStoredTokens(), c.usable)
        << c.device << " / " << c.conversation << " / " << c.user;
  }
}

TEST_F(DeviceAuthorizerTest, ForgetSessionClearsTheFileAndKeepsAGuidDeviceToken) {
  const std::string device = base64_encode_bytes(k_guid);
  write_settings(device, base64_encode_bytes(k_other_guid), "jdoe");
  DeviceAuthorizer authorizer;
  authorizer.forgetSession();
  EXPECT_EQ(authorizer.device_token(), device);
  EXPECT_EQ(authorizer.conversation_token(), "");
  EXPECT_FALSE(authorizer.hasStoredTokens());
  Poco::AutoPtr<KOVAV3Data> reread = testing::read_settings(folder());
  EXPECT_EQ(reread->SessionID, "");
  EXPECT_EQ(reread->ConversationToken, "");
  EXPECT_EQ(reread->UserName, "");
  EXPECT_EQ(reread->CustID, "");
}

TEST_F(DeviceAuthorizerTest, ForgetSessionDropsADeviceTokenThatIsNoGuid) {
  write_settings("garbage", base64_encode_bytes(k_other_guid), "jdoe");
  DeviceAuthorizer authorizer;
  authorizer.forgetSession();
  EXPECT_EQ(authorizer.device_token(), "");
}

TEST_F(DeviceAuthorizerTest, ResetConversationEmptiesTheStoreInMemoryOnly) {
  const std::string device = base64_encode_bytes(k_guid);
  write_settings(device, base64_encode_bytes(k_other_guid), "jdoe");
  const std::string before = read_file(settings_file());
  DeviceAuthorizer authorizer;
  authorizer.resetConversation();
  EXPECT_EQ(authorizer.conversation_token(), "");
  EXPECT_EQ(authorizer.device_token(), device);
  EXPECT_EQ(authorizer.store()->SessionID, "");
  EXPECT_EQ(authorizer.store()->UserName, "");
  EXPECT_EQ(read_file(settings_file()), before);
}

TEST_F(DeviceAuthorizerTest, FailuresWithoutNetworkGiveCodeNine) {
  testing::CapturedLog log;
  DeviceAuthorizer authorizer;  // no "urls.authenticate_device"
  AuthInfo info;
  info.Login_ErrorCode = 3;
  EXPECT_FALSE(authorizer.authorizeDevice("jdoe", "secret", info));
  EXPECT_EQ(info.Login_ErrorCode, 9);
  EXPECT_TRUE(log.contains("Empty URL to Authorize"));

  info.Login_ErrorCode = 6;
  EXPECT_FALSE(authorizer.reauthorize(info));
  EXPECT_EQ(info.Login_ErrorCode, 9);

  info.Login_ErrorCode = 3;
  EXPECT_FALSE(authorizer.authorizeDevice("bad%zzescape", info));
  EXPECT_EQ(info.Login_ErrorCode, 9);

  log.clear();
  authorizer.GoOffline();  // no "urls.go_offline"
  EXPECT_TRUE(log.contains("GoOffline: No URL"));
}

TEST_F(DeviceAuthorizerTest, UnusableAddressesGiveCodeNine) {
  testing::CapturedLog log;
  const char* const addresses[] = {"ftp://127.0.0.1/authorize", "https://[bad", "no scheme"};
  for (const char* address : addresses) {
    SignInOptions options;
    options.authorize_url = address;
    DeviceAuthorizer authorizer(options);
    AuthInfo info;
    EXPECT_FALSE(authorizer.authorizeDevice("jdoe", "secret", info)) << address;
    EXPECT_EQ(info.Login_ErrorCode, 9) << address;
  }
  EXPECT_TRUE(log.contains("Unable to authorize"));
}

}  // namespace
}  // namespace qrl
