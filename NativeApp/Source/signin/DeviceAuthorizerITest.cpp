// The device authorizer against kova-sim, which records every request with
// its header fields: the three modes, the answer's members, the settings
// file, going offline and the failures.

#include "base/Encoding.h"
#include "signin/DeviceAuthorizer.h"

#include "BrandedTest.h"
#include "KovaSim.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace qrl {
namespace {

using testing::KovaSim;

// header() returns this for a field the request lacked, so the expected tables can require that a
// field be absent.
const char* const k_absent = "<absent>";

class DeviceAuthorizerITest : public testing::BrandedSandboxTest {
 protected:
  // The simulator keeps its certificates in the sandbox. Pointing the CA file at its authority
  // lets the TLS handshake succeed.
  DeviceAuthorizerITest() : sim(sandbox.path("certs")) {
    addresses.authorize_url = sim.url("authenticate_device");
    addresses.go_offline_url = sim.url("go_offline");
    app_config().setString("connection.ca_file", sim.ca_file());
  }

  std::string settings_file() const {
    return sandbox.home() + "/.local/share/Quorlin/KOVAInfoV3.dat";
  }
  // Reads the file back from disk, so the checks see what was saved and not what is held in
  // memory.
  Poco::AutoPtr<KOVAV3Data> reread_settings() const {
    return testing::read_settings(sandbox.home() + "/.local/share/Quorlin");
  }
  // The token the simulator hands out for "demo"; empty when no such account exists.
  std::string demo_device_token() const {
    Poco::JSON::Array::Ptr accounts = sim.accounts()->getArray("accounts");
    for (size_t i = 0; i < accounts->size(); ++i) {
      Poco::JSON::Object::Ptr account = accounts->getObject(i);
      if (account->getValue<std::string>("user") == "demo")
        return account->getValue<std::string>("device_token");
    }
    return {};
  }
  // The last authorize request after since.
  KovaSim::Object last_authorize(long long since) const {
    KovaSim::Array records = sim.requests("authorize", since);
    // Only records newer than since count; nullptr when the step sent no authorize request.
    return records->size() == 0 ? nullptr : records->getObject(records->size() - 1);
  }
  bool sign_in_demo(DeviceAuthorizer& authorizer, AuthInfo& info) {
    return authorizer.authorizeDevice("demo", "demo-password", info);
  }

  KovaSim sim;
  SignInOptions addresses;  // the simulator's
};

std::string header(const KovaSim::Object& request, const std::string& name) {
  Poco::JSON::Object::Ptr headers = request->getObject("headers");
  return headers->has(name) ? headers->getValue<std::string>(name) : k_absent;
}

// Each case starts from an empty settings file, so no token leaks from one case into the next. The
// requested header values are compared after the placeholders are replaced.
TEST_F(DeviceAuthorizerITest, HeaderFieldsOfEachMode) {
  const std::string demo_credentials = "Basic " + base64_encode_bytes("demo:demo-password");
  using fields = std::map<std::string, std::string>;
  const fields common = {{"DeviceName", device_name()},
                         {"NativeAppVersion", application_version()}};
  const struct {
    const char* name;
    bool sign_in_first;  // so that a device token (and conversation) is stored
    std::function<bool(DeviceAuthorizer&, AuthInfo&)> act;
    fields expected;  // "{device}" / "{conversation}": the tokens stored before
  } cases[] = {
      {"credentials, no stored device token",
       false,
       [](DeviceAuthorizer& a, AuthInfo& i) {
         return a.authorizeDevice("demo", "demo-password", i);
       },
       {{"Authorization", demo_credentials},
        {"IsCredentials", "True"},
        {"IsGlobalAuth", "True"},
        {"DeviceToken", k_absent},
        {"ConversationToken", k_absent},
        {"PeltaAuthToken", k_absent}}},
      {"credentials with a stored device token",
       true,
       [](DeviceAuthorizer& a, AuthInfo& i) {
         return a.authorizeDevice("demo", "demo-password", i);
       },
       {{"Authorization", demo_credentials},
        {"IsCredentials", "True"},
        {"IsGlobalAuth", "True"},
        {"DeviceToken", "Basic {device}"},
        {"ConversationToken", k_absent}}},
      {"stored tokens",
       true,
       [](DeviceAuthorizer& a, AuthInfo& i) { return a.reauthorize(i); },
       {{"DeviceToken", "Basic {device}"},
        {"ConversationToken", "Basic {conversation}"},
        {"IsCredentials", "False"},
        {"IsGlobalAuth", k_absent},
        {"Authorization", k_absent},
        {"PeltaAuthToken", k_absent}}},
      // The wire carries "Basic " and an empty token; the server's header
      // reader drops the trailing blank.
      {"stored tokens, both empty",
       false,
       [](DeviceAuthorizer& a, AuthInfo& i) { return a.reauthorize(i) && i.Login_ErrorCode == 3; },
       {{"DeviceToken", "Basic"}, {"ConversationToken", "Basic"}, {"IsCredentials", "False"}}},
      {"transfer authenticator, percent-decoded then Base64",
       false,
       [](DeviceAuthorizer& a, AuthInfo& i) { return a.authorizeDevice("demo%2Dtransfer", i); },
       {{"PeltaAuthToken", base64_encode_bytes("demo-transfer")},
        {"IsCredentials", "True"},
        {"IsGlobalAuth", "True"},
        {"DeviceToken", k_absent},
        {"Authorization", k_absent},
        {"ConversationToken", k_absent}}},
      {"transfer authenticator with a stored device token",
       true,
       [](DeviceAuthorizer& a, AuthInfo& i) { return a.authorizeDevice("demo-transfer", i); },
       {{"PeltaAuthToken", base64_encode_bytes("demo-transfer")},
        {"DeviceToken", "Basic {device}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(settings_file(), "");
    DeviceAuthorizer authorizer(addresses);
    AuthInfo info;
    if (c.sign_in_first) {
      ASSERT_TRUE(sign_in_demo(authorizer, info));
    }
    const std::string device = authorizer.device_token();
    const std::string conversation = authorizer.conversation_token();
    // Taken after the optional first sign-in, so only the request made by act is examined.
    const long long since = sim.last_seq();
    EXPECT_TRUE(c.act(authorizer, info));
    KovaSim::Object request = last_authorize(since);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getValue<std::string>("method"), "GET");
    EXPECT_EQ(request->getValue<std::string>("path"), "/api/device/authorize");
    fields expected = c.expected;
    // A range insert keeps keys that already exist; the case tables never name the two common
    // fields.
    expected.insert(common.begin(), common.end());
    // Binding by value lets the placeholder be replaced without touching the table. For example,
    // "Basic {device}" becomes "Basic " followed by the token read before act.
    for (auto [name, value] : expected) {
      for (const auto& [placeholder, token] :
           {std::pair<std::string, std::string>{"{device}", device},
            {"{conversation}", conversation}}) {
        if (size_t at = value.find(placeholder); at != std::string::npos)
          value.replace(at, placeholder.size(), token);
      }
      EXPECT_EQ(header(request, name), value) << name;
    }
  }
}

// A colon inside the password, a long pair and multi-byte UTF-8 must all reach the server as one
// Base64 value. The long pair's 60 bytes give 80 Base64 characters, more than a 76-character MIME
// line, so a line break would show here.
TEST_F(DeviceAuthorizerITest, CredentialsTravelUnchangedInOneLine) {
  const struct {
    std::string user;
    std::string password;
  } cases[] = {
      {"colon", "pa:ss:word"},
      {"a-long-user-name-xx", std::string(40, 'p')},  // 60 bytes with the ":"
      {"mb\xC3\xBCller", "\xE2\x82\xAC:uro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // Each case adds its own account, so the simulator can accept exactly these credentials.
    KovaSim::Object account = new Poco::JSON::Object;
    account->set("user", c.user);
    account->set("password", c.password);
    sim.add_account(account);
    DeviceAuthorizer authorizer(addresses);
    AuthInfo info;
    const long long since = sim.last_seq();
    EXPECT_TRUE(authorizer.authorizeDevice(c.user, c.password, info));
    KovaSim::Object request = last_authorize(since);
    ASSERT_TRUE(request);
    const std::string value = header(request, "Authorization");
    EXPECT_EQ(value, "Basic " + base64_encode_bytes(c.user + ":" + c.password));
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(request->getValue<std::string>("auth_outcome"), "accepted");
    // The simulator answers an accepted sign-in with Login_ErrorCode 6.
    EXPECT_EQ(info.Login_ErrorCode, 6);
  }
}

TEST_F(DeviceAuthorizerITest, AnswerMembersGoToInfoAndSettingsFile) {
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  ASSERT_TRUE(sign_in_demo(authorizer, info));
  EXPECT_EQ(info.Login_ErrorCode, 6);
  EXPECT_EQ(info.SecurityPolicyId, 1);
  EXPECT_EQ(info.PeltaAuthStr, "demo-pelta-auth");
  EXPECT_EQ(info.BannerText, "");
  EXPECT_EQ(authorizer.device_token(), demo_device_token());
  EXPECT_NE(authorizer.conversation_token(), "");
  Poco::AutoPtr<KOVAV3Data> saved = reread_settings();
  EXPECT_EQ(saved->SessionID, demo_device_token());
  EXPECT_EQ(saved->ConversationToken, authorizer.conversation_token());
  EXPECT_EQ(saved->CustID, "123456");
  EXPECT_EQ(saved->UserName, "demo");
  // The authorizer's own user name is the one loaded at construction.
  EXPECT_EQ(authorizer.user_name(), "");

  // A later authorizer reconnects from the file.
  DeviceAuthorizer next(addresses);
  // The second authorizer gets its tokens and user name only from the file saved by the first.
  EXPECT_TRUE(next.hasStoredTokens());
  AuthInfo again;
  EXPECT_TRUE(next.reauthorize(again));
  EXPECT_EQ(last_authorize(0)->getValue<std::string>("auth_outcome"), "accepted");
}

// Numbers sent as JSON text must still convert into the integer fields.
TEST_F(DeviceAuthorizerITest, NumericTextMembersAreRead) {
  sim.set_response("authorize", 200,
                   R"({"BannerText":"Terms","Conv_Token":"C","Cust_ID":"77","Device_Token":"D",)"
                   R"("Login_ErrorCode":"4","PeltaAuthStr":"P","SecurityPolicyId":"2"})",
                   "application/json");
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  EXPECT_TRUE(sign_in_demo(authorizer, info));
  EXPECT_EQ(info.Login_ErrorCode, 4);
  EXPECT_EQ(info.SecurityPolicyId, 2);
  EXPECT_EQ(info.BannerText, "Terms");
  EXPECT_EQ(info.PeltaAuthStr, "P");
  Poco::AutoPtr<KOVAV3Data> saved = reread_settings();
  EXPECT_EQ(saved->SessionID, "D");
  EXPECT_EQ(saved->ConversationToken, "C");
  EXPECT_EQ(saved->CustID, "77");
}

TEST_F(DeviceAuthorizerITest, MissingPeltaAuthStrFailsAfterTheTokensWereStored) {
  sim.set_response("authorize", 200,
                   R"({"BannerText":"","Conv_Token":"C2","Cust_ID":"5","Device_Token":"D2",)"
                   R"("Login_ErrorCode":6,"SecurityPolicyId":1})",
                   "application/json");
  testing::CapturedLog log;
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  // PeltaAuthStr is read after storeTokens, so the failure comes after D2 and C2 were saved. The
  // exception text names the missing member in the log.
  EXPECT_FALSE(authorizer.reauthorize(info));
  EXPECT_EQ(info.Login_ErrorCode, 9);
  EXPECT_EQ(authorizer.device_token(), "D2");
  EXPECT_EQ(reread_settings()->SessionID, "D2");
  EXPECT_EQ(reread_settings()->ConversationToken, "C2");
  EXPECT_TRUE(log.contains("PeltaAuthStr"));
}

TEST_F(DeviceAuthorizerITest, AnswersWithoutAnObjectOrNot200SignNothingIn) {
  DeviceAuthorizer authorizer(addresses);
  AuthInfo first;
  ASSERT_TRUE(sign_in_demo(authorizer, first));
  const std::string file_before = testing::read_file(settings_file());
  const std::string device = authorizer.device_token();
  const std::string conversation = authorizer.conversation_token();
  const struct {
    int status;
    const char* body;
  } cases[] = {{200, "not json"}, {200, "[1,2]"}, {200, ""}, {500, "{}"}, {401, "no"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    sim.set_response("authorize", c.status, c.body, "text/plain", 1);
    AuthInfo info;
    // Preset values reveal any overwriting: a failure may change Login_ErrorCode only.
    info.SecurityPolicyId = 1;
    info.Login_ErrorCode = 6;
    info.BannerText = "kept";
    EXPECT_FALSE(authorizer.reauthorize(info));
    EXPECT_EQ(info.Login_ErrorCode, 9);
    EXPECT_EQ(info.SecurityPolicyId, 1);
    EXPECT_EQ(info.BannerText, "kept");
    EXPECT_EQ(authorizer.device_token(), device);
    EXPECT_EQ(authorizer.conversation_token(), conversation);
    // Byte-for-byte comparison: no failed answer may rewrite the file.
    EXPECT_EQ(testing::read_file(settings_file()), file_before);
  }
}

TEST_F(DeviceAuthorizerITest, EmptyAuthorizeAddressSendsNothing) {
  addresses.authorize_url.clear();
  DeviceAuthorizer authorizer(addresses);
  const long long since = sim.last_seq();
  AuthInfo info;
  EXPECT_FALSE(sign_in_demo(authorizer, info));
  EXPECT_EQ(info.Login_ErrorCode, 9);
  EXPECT_FALSE(authorizer.reauthorize(info));
  // The transfer form fails on the empty address too, after its decoding step.
  EXPECT_FALSE(authorizer.authorizeDevice("demo-transfer", info));
  // None of the three calls reaches the simulator at any endpoint.
  EXPECT_EQ(sim.requests("", since)->size(), 0u);
}

TEST_F(DeviceAuthorizerITest, UnknownCertificateAuthorityIsRefused) {
  // Without the simulator's CA the handshake fails before any HTTP request, so nothing is
  // recorded.
  app_config().setString("connection.ca_file", "");
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  EXPECT_FALSE(sign_in_demo(authorizer, info));
  EXPECT_EQ(info.Login_ErrorCode, 9);
  EXPECT_EQ(sim.requests("authorize")->size(), 0u);
}

TEST_F(DeviceAuthorizerITest, AStalledServiceCannotHoldSignInOrSignOut) {
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  ASSERT_TRUE(sign_in_demo(authorizer, info));
  // Both answers come 4 s late, and the agent waits 1 s: it gives up,
  // although the service would have said yes.
  app_config().setInt("connection.http_timeout_seconds", 1);
  for (const char* endpoint : {"authorize", "go_offline"}) {
    KovaSim::Object late = new Poco::JSON::Object;
    late->set("endpoint", endpoint);
    late->set("delay_ms", 4000);
    sim.call("POST", "/responses", late);
  }
  AuthInfo stalled;
  EXPECT_FALSE(sign_in_demo(authorizer, stalled));
  EXPECT_EQ(stalled.Login_ErrorCode, 9);
  testing::CapturedLog log;
  authorizer.GoOffline();
  // The timeout exception's text reaches the log through GoOffline's catch.
  EXPECT_TRUE(log.contains("GoOffline: Timeout"));
  // The DELETE still arrived; only the client stopped waiting for the answer.
  EXPECT_TRUE(sim.wait_for_request("go_offline"));
}

TEST_F(DeviceAuthorizerITest, AnAnswerAboveOneMebibyteIsRefused) {
  DeviceAuthorizer authorizer(addresses);
  KovaSim::Object huge = new Poco::JSON::Object;
  huge->set("endpoint", "authorize");
  huge->set("body", " ");
  // One byte more than 1 MiB of blanks. The body is refused by its size, before any JSON parsing.
  huge->set("repeat", 1024 * 1024 + 1);
  sim.call("POST", "/responses", huge);
  testing::CapturedLog log;
  AuthInfo info;
  EXPECT_FALSE(sign_in_demo(authorizer, info));
  EXPECT_EQ(info.Login_ErrorCode, 9);
  EXPECT_TRUE(log.contains("is larger than 1 MiB; it is refused"));
}

TEST_F(DeviceAuthorizerITest, GoOfflineDeletesTheDeviceTokenPath) {
  DeviceAuthorizer authorizer(addresses);
  AuthInfo info;
  ASSERT_TRUE(sign_in_demo(authorizer, info));
  testing::CapturedLog log;
  const long long since = sim.last_seq();
  authorizer.GoOffline();
  KovaSim::Array records = sim.requests("go_offline", since);
  ASSERT_EQ(records->size(), 1u);
  KovaSim::Object request = records->getObject(0);
  EXPECT_EQ(request->getValue<std::string>("method"), "DELETE");
  // The last path segment is the device token stored by the sign-in.
  EXPECT_EQ(request->getValue<std::string>("path"), "/api/device/offline/" + demo_device_token());
  EXPECT_EQ(request->getValue<int>("status"), 204);
  EXPECT_EQ(header(request, "ConversationToken"), "Basic " + authorizer.conversation_token());
  EXPECT_EQ(header(request, "IsCredentials"), "False");
  // The simulator answers 204, which takes the notice branch.
  EXPECT_TRUE(log.contains("GoOffline: 204 "));

  // The service has forgotten the conversation: a reconnect is refused.
  AuthInfo again;
  // An answer arrives, so reauthorize returns true; the refusal shows only as Login_ErrorCode 3.
  EXPECT_TRUE(authorizer.reauthorize(again));
  EXPECT_EQ(again.Login_ErrorCode, 3);

  log.clear();
  // Switches the simulator to 500, so the next call takes the warning branch.
  sim.set_status("go_offline", 500, 1);
  authorizer.GoOffline();
  EXPECT_TRUE(log.contains("GoOffline: 500: "));
}

TEST_F(DeviceAuthorizerITest, SecretsAreMaskedInTheLog) {
  // Also with every HTTP transaction logged, answers holding tokens included.
  for (const bool transactions : {false, true}) {
    SCOPED_TRACE(transactions);
    LogContent content;
    content.http_transactions = transactions;
    set_log_content(content);
    testing::CapturedLog log;
    DeviceAuthorizer authorizer(addresses);
    AuthInfo info;
    ASSERT_TRUE(sign_in_demo(authorizer, info));
    // Kept because the later sign-ins replace the conversation token, and the old one must not be
    // logged either.
    const std::string first_conversation = authorizer.conversation_token();
    ASSERT_TRUE(authorizer.reauthorize(info));
    ASSERT_TRUE(authorizer.authorizeDevice("demo-transfer", info));
    authorizer.GoOffline();
    const std::string device = authorizer.device_token();
    const std::string conversation = authorizer.conversation_token();
    EXPECT_TRUE(log.contains("Authorization:Basic ***"));
    EXPECT_TRUE(log.contains("IsCredentials:True"));
    // masked_token keeps the first four characters of a token longer than 8 and adds "***".
    EXPECT_TRUE(log.contains("SessionID:" + device.substr(0, 4) + "***"));
    EXPECT_TRUE(log.contains("IsCredentials:False"));
    EXPECT_TRUE(log.contains("ConversationToken:"));
    if (transactions) {
      // With transactions logged, the token inside the answer body appears only in its masked
      // form.
      EXPECT_TRUE(log.contains("\"Conv_Token\":\"" + conversation.substr(0, 4) + "***\""));
    }
    // Neither the raw credentials nor their Base64 form, nor any token, may appear anywhere in the
    // log.
    for (const std::string& secret :
         {base64_encode_bytes("demo:demo-password"), std::string("demo-password"), device,
          conversation, first_conversation, base64_encode_bytes("demo-transfer"),
          std::string("demo-transfer"), std::string("demo-pelta-auth")})
      EXPECT_FALSE(log.contains(secret)) << secret;
  }
}

}  // namespace
}  // namespace qrl
