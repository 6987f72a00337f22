// The sign-in controller against kova-sim over a fake front end: password
// and transfer sign-ins, the service's refusals, the banner, reconnecting
// and signing out.

#include "base/Encoding.h"
#include "signin/WebEventListener.h"

#include "FakeLoginPlatform.h"
#include "KovaSim.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <memory>

namespace qrl {
namespace {

using testing::FakeLoginPlatform;
using testing::KovaSim;
using testing::TestNativeApp;

const char* const k_unable =
    "We are unable to log in at this time. Please check your internet connection and try again "
    "in a few minutes.";

class WebEventListenerITest : public testing::SandboxTest {
 protected:
  WebEventListenerITest() : sim(sandbox.path("certs")) { reset_brand_for_tests(); }
  ~WebEventListenerITest() override {
    listener.reset();
    reset_brand_for_tests();
  }

  std::string settings_file() const {
    return sandbox.home() + "/.local/share/Quorlin/KOVAInfoV3.dat";
  }
  Poco::AutoPtr<KOVAV3Data> stored() const {
    return testing::read_settings(sandbox.home() + "/.local/share/Quorlin");
  }
  void start() {
    testing::write_sso_file(sandbox.home() + "/.local/share/Quorlin",
                            testing::sim_configuration(sim));
    listener.reset();
    listener = std::make_unique<WebEventListener>(platform, [this] {
      auto made = std::make_unique<TestNativeApp>();
      made->hold = true;
      app = made.get();
      return made;
    });
    listener->initialize(testing::app_root() + "/bin/quorlin-connect");
  }
  void add_account(const std::string& json) {
    Poco::JSON::Parser parser;
    sim.add_account(parser.parse(json).extract<Poco::JSON::Object::Ptr>());
  }
  void sign_in(const std::string& user, const std::string& password) {
    platform.clear_records();
    platform.set_fields(user, password);
    listener->tryLogin();
  }

  KovaSim sim;
  FakeLoginPlatform platform;
  TestNativeApp* app = nullptr;
  std::unique_ptr<WebEventListener> listener;
};

TEST_F(WebEventListenerITest, PasswordSignInRunsTheApplicationAndOpensTheWebPostagePage) {
  start();
  sign_in(" demo\t", "demo-password ");
  EXPECT_TRUE(listener->isAuthorized());
  EXPECT_TRUE(app->is_running());
  EXPECT_TRUE(platform.alerts().empty());
  EXPECT_EQ(platform.threads_started(), 1u);
  EXPECT_EQ(platform.menu_updates(), 1);
  EXPECT_EQ(platform.closes(), 1);
  EXPECT_EQ(platform.opened(), std::vector<std::string>{sim.url("webpostage")});
  KovaSim::Object request = sim.wait_for_request("authorize");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->getObject("headers")->getValue<std::string>("Authorization"),
            "Basic " + base64_encode_bytes("demo:demo-password"));
  EXPECT_NE(testing::read_file(settings_file()).find("UserName: demo"), std::string::npos);

  const long long since = sim.last_seq();
  listener->tryLogout();
  EXPECT_EQ(app->runs, 1);
  EXPECT_FALSE(listener->isAuthorized());
  KovaSim::Array offline = sim.requests("go_offline", since);
  ASSERT_EQ(offline->size(), 1u);
  EXPECT_EQ(offline->getObject(0)->getValue<int>("status"), 204);
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  EXPECT_EQ(testing::read_file(settings_file()).find("demo"), std::string::npos);
}

TEST_F(WebEventListenerITest, RefusalsShowTheirMessageAndForgetTheSession) {
  add_account(R"({"user":"locked","password":"p","locked":true})");
  add_account(R"({"user":"web","password":"p","login_error_code":4})");
  add_account(R"({"user":"unset","password":"p","security_policy_id":2})");
  start();
  app_config().setString("urls.webpostage", "https://postage.example/home");
  const struct {
    const char* user;
    const char* password;
    std::string message;
    std::vector<std::string> opened;
  } cases[] = {
      {"nobody", "p", "The username you entered is invalid.", {}},
      {"demo", "wrong", "The password you entered is invalid.", {}},
      {"locked",
       "p",
       "Your account has been locked for security reasons due to too many failed login "
       "attempts.\r\nPlease contact your administrator to unlock your account.",
       {}},
      {"web", "p", "", {"https://postage.example/home"}},
      {"unset",
       "p",
       "The account has not been set up by the administrator\r\n.Please contact your "
       "administrator to set up the account.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    sign_in("demo", "demo-password");  // tokens in the file to be forgotten
    listener->uninitialize();
    start();
    app_config().setString("urls.webpostage", "https://postage.example/home");
    const size_t threads = platform.threads_started();
    sign_in(c.user, c.password);
    EXPECT_FALSE(listener->isAuthorized());
    EXPECT_EQ(platform.alert_messages(),
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(platform.opened(), c.opened);
    EXPECT_EQ(platform.threads_started(), threads);
    EXPECT_EQ(stored()->SessionID, "");
    EXPECT_EQ(stored()->ConversationToken, "");
  }
}

// Whatever the service or a configuration names, only web pages reach the
// browser: any other scheme would start a local handler.
TEST_F(WebEventListenerITest, OnlyHttpAndHttpsPagesAreOpened) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"file:///etc/passwd", false},     {"smb://server/share", false},
      {"quorlin-handler:run", false},    {"javascript:alert(1)", false},
      {"https:no-host", false},          {"HTTPS://postage.example/home", true},
      {"http://postage.example/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    KovaSim::Object settings(new Poco::JSON::Object);
    settings->set("webpostage_url", c.url);
    sim.configure(settings);
    start();
    sign_in("demo", "demo-password");
    EXPECT_TRUE(listener->isAuthorized());
    EXPECT_EQ(platform.opened(),
              c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    listener->tryLogout();
  }
}

TEST_F(WebEventListenerITest, BannerAcceptedSignsInRefusedForgets) {
  add_account(R"({"user":"banner","password":"p","security_policy_id":2,"banner_text":"Terms"})");
  start();
  platform.set_banner_answer(false);
  sign_in("banner", "p");
  EXPECT_FALSE(listener->isAuthorized());
  ASSERT_EQ(platform.banners().size(), 1u);
  EXPECT_EQ(platform.banners()[0].text, "Terms");
  EXPECT_EQ(testing::read_file(settings_file()).find("banner"), std::string::npos);

  platform.set_banner_answer(true);
  sign_in("banner", "p");
  EXPECT_TRUE(listener->isAuthorized());
  EXPECT_EQ(platform.closes(), 1);
}

TEST_F(WebEventListenerITest, ServiceFailureShowsTheConnectionMessage) {
  start();
  const struct {
    int status;
    const char* body;
  } cases[] = {{500, "{}"}, {200, "not json"}};
  for (const auto& c : cases) {
    sim.set_response("authorize", c.status, c.body, "text/plain", 1);
    sign_in("demo", "demo-password");
    EXPECT_FALSE(listener->isAuthorized()) << c.body;
    EXPECT_EQ(platform.alert_messages(), std::vector<std::string>{k_unable}) << c.body;
  }
}

TEST_F(WebEventListenerITest, BlankFieldsSendNothing) {
  start();
  const long long since = sim.last_seq();
  sign_in("demo", " \t ");
  sign_in("", "demo-password");
  EXPECT_EQ(sim.requests("", since)->size(), 0u);
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(WebEventListenerITest, TransferLinkSignsInWithoutLoadingThePage) {
  start();
  const std::string page = listener->loginPath() + "?transferauthenticator=demo%2Dtransfer";
  EXPECT_TRUE(listener->decidePolicyForNavigationAction(page, navigation_source::main_frame));
  EXPECT_EQ(sim.requests("authorize")->size(), 0u);

  EXPECT_FALSE(
      listener->decidePolicyForNavigationAction(page + "&sso=1", navigation_source::main_frame));
  EXPECT_TRUE(listener->isAuthorized());
  KovaSim::Object request = sim.wait_for_request("authorize");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->getValue<std::string>("auth_mode"), "transfer_token");
  EXPECT_EQ(request->getValue<std::string>("auth_outcome"), "accepted");
  EXPECT_EQ(platform.opened(), std::vector<std::string>{sim.url("webpostage")});
}

TEST_F(WebEventListenerITest, NextStartReconnectsFromStoredTokens) {
  start();
  sign_in("demo", "demo-password");
  ASSERT_TRUE(listener->isAuthorized());
  listener->uninitialize();  // quitting keeps the tokens

  platform.clear_records();
  start();
  const long long since = sim.last_seq();
  listener->navigate();
  EXPECT_TRUE(listener->isAuthorized());
  EXPECT_EQ(platform.closes(), 1);
  EXPECT_TRUE(platform.opened().empty());
  KovaSim::Array records = sim.requests("authorize", since);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_mode"), "stored_tokens");
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_outcome"), "accepted");
}

TEST_F(WebEventListenerITest, ReconnectAnsweredWithoutAnObjectSignsOutSilently) {
  start();
  sign_in("demo", "demo-password");
  listener->uninitialize();
  platform.clear_records();
  start();
  sim.set_response("authorize", 200, "not json", "text/plain", 1);
  listener->navigate();
  EXPECT_FALSE(listener->isAuthorized());
  EXPECT_TRUE(platform.alerts().empty());
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  EXPECT_EQ(testing::read_file(settings_file()).find("demo"), std::string::npos);
}

}  // namespace
}  // namespace qrl
