// The sign-in controller over a fake front end, without a server: the
// outcome table, the banner, the navigation policy, blank fields, the
// application thread and the set-up.

#include "base/Encoding.h"
#include "signin/WebEventListener.h"

#include "FakeLoginPlatform.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qrl {
namespace {

using testing::FakeLoginPlatform;
using testing::TestNativeApp;

// Shared by the code-3 row, the blank-field cases and the page's blank-form sign-in, so all three
// expect the same alert.
const char* const k_invalid = "The username or password you entered is invalid.";
// Heading the banner dialog must carry above the terms text.
const char* const k_review =
    "Please review and accept the terms under which you are authorized to access this account:";

// Each test builds its own listener over the fake platform, after writing its files under the
// sandbox home.
class WebEventListenerTest : public testing::SandboxTest {
 protected:
  // The brand is reset at both ends, so a test that picks another brand does not change the brand
  // of the next test.
  WebEventListenerTest() { reset_brand_for_tests(); }
  ~WebEventListenerTest() override {
    // The listener is destroyed before the brand reset, so it is torn down under the brand it was
    // built with.
    listener.reset();
    reset_brand_for_tests();
  }

  // Settings folder of the default brand; the second-brand test writes its own folder's path
  // directly.
  std::string brand_path(const std::string& name) const {
    return sandbox.home() + "/.local/share/Quorlin/" + name;
  }
  // The configuration is written before the listener is made, because tests read its effects right
  // after start (unconfigured_text, loginPath).
  void start(const std::string& configuration = "{}") {
    testing::write_file(brand_path("SSO.json"), configuration);
    make_listener();
  }
  // Stored sign-in with base64 fields and the user name jdoe in clear; tests look for "jdoe" to
  // learn whether the file was cleared or left as it was.
  void write_tokens() {
    testing::write_file(
        brand_path("KOVAInfoV3.dat"),
        "SessionID: " + base64_encode_bytes("1BD40A6E-69A8-4A0E-8ED3-A1A5B12FA2AF") +
            "\nConversationToken: " + base64_encode_bytes("655DA341-E5E1-4499-9151-A2A1916906DF") +
            "\nUserName: jdoe\nCustID: 12\n");
  }

  FakeLoginPlatform platform;
  Agent agent;
  // Tests set hold to keep a run going and read runs to count how often the application ran.
  std::unique_ptr<TestNativeApp> app;
  std::unique_ptr<WebEventListener> listener;
  // testing::start_listener fills both app and listener.
  void make_listener() { testing::start_listener(platform, agent, app, listener); }
};

// Each row feeds one AuthInfo to ValidateAuthReturn and checks its result, any alert, any opened
// page and any banner.
TEST_F(WebEventListenerTest, OutcomeTable) {
  start();
  testing::set_sign_in_addresses(
      agent, [](SignInOptions& urls) { urls.webpostage_url = "https://postage.example/home"; });
  // Compared byte for byte, including the \r\n.
  const std::string locked =
      "Your account has been locked for security reasons due to too many failed login "
      "attempts.\r\nPlease contact your administrator to unlock your account.";
  const std::string not_set_up =
      "The account has not been set up by the administrator\r\n.Please contact your "
      "administrator to set up the account.";
  // Reading the rows: only code 6 is accepted, without a question under policy 0 or 1, and under
  // policy 2 only when the banner is shown and accepted; an empty banner under policy 2 is refused
  // with not_set_up. Code 4, and code 5 with policy 2, open web postage silently. Codes 7, 9, -1
  // and the lowest int32 fail with nothing shown. That value is written as -2147483647 - 1 because
  // 2147483648 does not fit in an int.
  const struct {
    int32_t code;
    int32_t policy;
    const char* banner;
    // The fake's answer when the banner is shown; unused when no banner appears.
    bool accept_banner;
    bool accepted;
    std::string message;  // empty: no alert
    bool opens_web_postage;
    // Whether the banner dialog was shown, whatever the answer.
    bool shows_banner;
  } cases[] = {
      {0, 1, "", false, false, "The username you entered is invalid.", false, false},
      {1, 1, "", false, false, "The password you entered is invalid.", false, false},
      {2, 1, "", false, false, locked, false, false},
      {3, 1, "", false, false, k_invalid, false, false},
      {4, 1, "", false, false, "", true, false},
      {5, 2, "Terms", true, false, "", true, false},
      {6, 1, "", false, true, "", false, false},
      {6, 0, "Terms", false, true, "", false, false},
      {6, 2, "Terms", true, true, "", false, true},
      {6, 2, "Terms", false, false, "", false, true},
      {6, 2, "", true, false, not_set_up, false, false},
      {7, 1, "", false, false, "", false, false},
      {9, 1, "", false, false, "", false, false},
      {-1, 1, "", false, false, "", false, false},
      {-2147483647 - 1, 2, "Terms", true, false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " policy " << c.policy);
    // Cleared per row, so each row sees only its own alerts, pages and banners.
    platform.clear_records();
    // Set before the call, because the banner is asked for and answered inside ValidateAuthReturn.
    platform.set_banner_answer(c.accept_banner);
    AuthInfo info;
    info.Login_ErrorCode = c.code;
    info.SecurityPolicyId = c.policy;
    info.BannerText = c.banner;
    EXPECT_EQ(listener->ValidateAuthReturn(info), c.accepted);
    const auto alerts = platform.alerts();
    if (c.message.empty()) {
      EXPECT_TRUE(alerts.empty());
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].message, c.message);
      EXPECT_EQ(alerts[0].style, alert_style::critical);
      EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
      EXPECT_EQ(alerts[0].heading, "Could not sign in");
    }
    // Compared in full, so a row that must open nothing fails if any page was opened.
    EXPECT_EQ(platform.opened(), c.opens_web_postage
                                     ? std::vector<std::string>{"https://postage.example/home"}
                                     : std::vector<std::string>{});
    const auto banners = platform.banners();
    // ASSERT, so banners[0] is never read when the list is empty.
    ASSERT_EQ(banners.size(), c.shows_banner ? 1u : 0u);
    if (c.shows_banner) {
      EXPECT_EQ(banners[0].message, k_review);
      EXPECT_EQ(banners[0].text, c.banner);
    }
  }
}

// false means the view must not load the address and the listener acted on it itself; true means
// let it load.
TEST_F(WebEventListenerTest, NavigationDecisionsAct) {
  start();
  testing::set_sign_in_addresses(agent, [](SignInOptions& urls) {
    urls.forgot_password_url = "https://web.example/pw";
    urls.forgot_username_url = "https://web.example/un";
  });
  const std::string login = listener->loginPath();
  const navigation_source main = navigation_source::main_frame;
  // Fragments match regardless of case: #FORGOTPW and #forgotun open their configured pages.
  EXPECT_FALSE(listener->decidePolicyForNavigationAction(login + "#FORGOTPW", main));
  EXPECT_FALSE(listener->decidePolicyForNavigationAction(login + "#forgotun", main));
  EXPECT_EQ(platform.opened(),
            (std::vector<std::string>{"https://web.example/pw", "https://web.example/un"}));
  // Another site's page for the window goes to the browser.
  EXPECT_FALSE(listener->decidePolicyForNavigationAction("https://other.example/help", main));
  EXPECT_EQ(platform.opened().back(), "https://other.example/help");
  // A form submission carrying the field names is blocked and opens nothing: opened() still holds
  // 3 at the end.
  EXPECT_FALSE(listener->decidePolicyForNavigationAction("x?txtusername=1&txtpassword=2",
                                                         navigation_source::any_frame));
  // The plain login page itself is allowed to load.
  EXPECT_TRUE(listener->decidePolicyForNavigationAction(login, main));
  // Perhaps a frame inside the page: loaded, never acted on.
  EXPECT_TRUE(listener->decidePolicyForNavigationAction(login + "#logintokova",
                                                        navigation_source::any_frame));
  // A new window carrying a transfer authenticator is refused without an alert or an opened page.
  EXPECT_FALSE(listener->decidePolicyForNavigationAction(
      "https://web.example/p?transferauthenticator=abc&sso=1", navigation_source::new_window));
  EXPECT_TRUE(platform.alerts().empty());
  EXPECT_EQ(platform.opened().size(), 3u);
  // The page's sign-in comes with what its form held: here blank.
  EXPECT_FALSE(
      listener->decidePolicyForNavigationAction(login + "#LogInToKova", main, {"jdoe", " \t"}));
  EXPECT_EQ(platform.alert_messages(), std::vector<std::string>{k_invalid});
}

TEST_F(WebEventListenerTest, BlankFieldsNeverReachTheService) {
  // Were the service asked, the address would fail with the connection message.
  start(R"({"urls": {"authenticate_device": "https://127.0.0.1:9/authorize"}})");
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"", "secret"}, {"jdoe", ""}, {"  \t", "secret"}, {"jdoe", "   "}, {"", ""}};
  for (const auto& c : cases) {
    platform.clear_records();
    listener->tryLogin({c.user, c.password});
    EXPECT_EQ(platform.alert_messages(), std::vector<std::string>{k_invalid})
        << "'" << c.user << "' '" << c.password << "'";
  }
  EXPECT_FALSE(listener->isAuthorized());
  // No background sign-in is started for blank fields.
  EXPECT_EQ(platform.threads_started(), 0u);
  // The refusal is also written to breadcrumb.log.
  EXPECT_NE(testing::read_file(sandbox.path("breadcrumb.log")).find(k_invalid), std::string::npos);

  // Control case: filled fields do reach the unreachable address and get the connection message.
  platform.clear_records();
  listener->tryLogin({"jdoe", "secret"});
  EXPECT_EQ(platform.alert_messages(),
            std::vector<std::string>{"We are unable to log in at this time. Please check your "
                                     "internet connection and try again in a few minutes."});
}

TEST_F(WebEventListenerTest, SignOutStopsAndWaitsForTheApplicationThread) {
  write_tokens();
  start();
  // hold keeps the run alive, so tryLogout meets a running application.
  app->hold = true;
  agent.set_authorized(true);
  listener->initiateConnect();
  // initiateConnect calls the platform's close once and starts exactly one thread.
  EXPECT_EQ(platform.closes(), 1);
  EXPECT_EQ(platform.threads_started(), 1u);
  EXPECT_TRUE(agent.is_running());
  listener->tryLogout();  // returns only after the run ended
  EXPECT_EQ(app->runs, 1);
  EXPECT_FALSE(agent.is_running());
  EXPECT_FALSE(listener->isAuthorized());
  // After signing out, only the login page is shown.
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  // Signing out clears the stored file: the user name is gone.
  EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")).find("jdoe"), std::string::npos);
  EXPECT_FALSE(listener->authorizer()->hasStoredTokens());
}

TEST_F(WebEventListenerTest, ApplicationRunEndingOnItsOwnShowsTheLoginPage) {
  write_tokens();
  const std::string before = testing::read_file(brand_path("KOVAInfoV3.dat"));
  start();
  agent.set_authorized(true);
  listener->initiateConnect();
  // With no hold, the run ends by itself; joining waits for it.
  platform.join_threads();
  EXPECT_EQ(app->runs, 1);
  EXPECT_FALSE(agent.is_running());
  EXPECT_FALSE(listener->isAuthorized());
  EXPECT_EQ(platform.menu_updates(), 1);
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  // The tokens in memory are cleared, while the file stays byte for byte as before, unlike a
  // sign-out.
  EXPECT_EQ(listener->authorizer()->conversation_token(), "");
  EXPECT_EQ(agent.settings()->SessionID, "");
  EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")), before);
}

TEST_F(WebEventListenerTest, ExpiredSessionEndsTheRunAndShowsTheLoginPage) {
  start();
  app->hold = true;
  agent.set_authorized(true);
  listener->initiateConnect();
  // Stopping the run state from outside, as an expired session does, ends a held run.
  agent.run_state().request_stop();
  platform.join_threads();
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  EXPECT_FALSE(agent.is_running());
}

TEST_F(WebEventListenerTest, QuittingWaitsAndKeepsTheStoredTokens) {
  write_tokens();
  const std::string before = testing::read_file(brand_path("KOVAInfoV3.dat"));
  start();
  app->hold = true;
  agent.set_authorized(true);
  listener->initiateConnect();
  // Quitting waits for the held run and drops the authorizer, but neither shows the login page nor
  // touches the stored file.
  listener->uninitialize();
  EXPECT_EQ(listener->authorizer(), nullptr);
  EXPECT_TRUE(platform.pages().empty());
  EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")), before);
}

// A service that cannot be reached does not refuse the stored sign-in: it is
// kept and retried in the background, and quitting or signing out ends the
// wait at once.
TEST_F(WebEventListenerTest, UnansweredReconnectWaitsUntilQuitOrSignOut) {
  // Each round writes fresh tokens and builds a fresh listener.
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "sign out" : "quit");
    write_tokens();
    const std::string before = testing::read_file(brand_path("KOVAInfoV3.dat"));
    start(R"({"urls": {"authenticate_device": "https://127.0.0.1:9/authorize"}})");
    // With stored tokens and no answer, navigate waits for the service with no alert and no page,
    // updates the menu once and leaves the file unchanged.
    listener->navigate();
    EXPECT_EQ(listener->state(), sign_in_state::waiting_for_service);
    EXPECT_FALSE(listener->isAuthorized());
    EXPECT_TRUE(platform.alerts().empty());
    EXPECT_TRUE(platform.pages().empty());
    EXPECT_EQ(platform.menu_updates(), 1);
    EXPECT_EQ(app->runs, 0);
    EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")), before);
    if (sign_out) {
      listener->tryLogout();
      EXPECT_EQ(listener->state(), sign_in_state::signed_out);
      EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
      EXPECT_FALSE(listener->authorizer()->hasStoredTokens());
    } else {
      listener->uninitialize();
      EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")), before);
    }
    // The listener is destroyed before the fake's threads are joined, and records are cleared, so
    // the next round starts with none of this round's threads or records.
    listener.reset();
    platform.join_threads();
    platform.clear_records();
  }
}

// Without a service address nothing can sign in: the sign-in with the stored tokens or with a
// password says so (not that the network is down); the stored tokens stay and nothing is retried.
TEST_F(WebEventListenerTest, UnconfiguredAgentSaysSoInsteadOfBlamingTheNetwork) {
  // The message names the configuration path under the sandbox.
  const std::string unconfigured =
      "Quorlin Connect has not been configured for a service (urls.authenticate_device is "
      "empty). Set the service addresses (urls.*) in " +
      sandbox.path("etc/quorlin-connect/NativeApp.json") + ", or ask your administrator to.";
  const struct {
    const char* configuration;
    bool configured;
  } cases[] = {
      {"{}", false},
      {R"({"urls": {"authenticate_device": "  "}})", false},
      {R"({"urls": {"authenticate_device": "https://127.0.0.1:9/authorize"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    write_tokens();
    const std::string before = testing::read_file(brand_path("KOVAInfoV3.dat"));
    start(c.configuration);
    // Empty exactly when an address is configured.
    EXPECT_EQ(listener->unconfigured_text(), c.configured ? "" : unconfigured);
    if (!c.configured) {
      // Only unconfigured cases navigate; with an address, navigate would wait for the service as
      // in the previous test.
      listener->navigate();
      EXPECT_EQ(listener->state(), sign_in_state::signed_out);
      EXPECT_EQ(platform.alert_messages(), std::vector<std::string>{unconfigured});
      EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
      EXPECT_EQ(testing::read_file(brand_path("KOVAInfoV3.dat")), before);
    }
    platform.clear_records();
    // A password sign-in gets the unconfigured message instead of the connection message when
    // there is no address.
    listener->tryLogin({"jdoe", "secret"});
    EXPECT_EQ(platform.alert_messages(),
              std::vector<std::string>{c.configured
                                           ? "We are unable to log in at this time. Please check "
                                             "your internet connection and try again in a few "
                                             "minutes."
                                           : unconfigured});
    // Neither path ever runs the application.
    EXPECT_EQ(app->runs, 0);
    listener.reset();
    platform.join_threads();
    platform.clear_records();
  }
}

TEST_F(WebEventListenerTest, WithoutStoredTokensTheLoginPageIsShown) {
  start();
  listener->navigate();
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  // Without stored tokens, navigate starts no background sign-in.
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(WebEventListenerTest, SignOutIsConfirmedWithSignOut) {
  start();
  const struct {
    int answer;
    bool confirmed;
  } cases[] = {{0, true}, {1, false}, {-1, false}};
  for (const auto& c : cases) {
    platform.clear_records();
    platform.set_alert_answer(c.answer);
    EXPECT_EQ(listener->CanLogout(), c.confirmed) << c.answer;
    ASSERT_EQ(platform.alerts().size(), 1u);
    EXPECT_EQ(platform.alerts()[0].message, "Are you sure you want to log off?");
    EXPECT_EQ(platform.alerts()[0].style, alert_style::question);
    EXPECT_EQ(platform.alerts()[0].heading, "Sign out of Quorlin Connect?");
    EXPECT_EQ(platform.alerts()[0].buttons, (std::vector<std::string>{"Sign Out", "Cancel"}));
  }
}

TEST_F(WebEventListenerTest, PagesWithoutAddressOpenNothing) {
  start();
  listener->launchWebPage(page_webpostage, "");
  listener->launchWebPage(page_forgot_password, "");
  EXPECT_TRUE(platform.opened().empty());
  // With the empty configuration, getAuthStrategy gives 1.
  EXPECT_EQ(listener->getAuthStrategy(), 1);
}

TEST_F(WebEventListenerTest, ConfiguredPagesOfOtherSchemesAreRefusedWithALogLine) {
  start();
  testing::set_sign_in_addresses(agent, [](SignInOptions& urls) {
    urls.webpostage_url = "file:///home/user/.ssh/id_rsa";
    urls.forgot_password_url = "smb://server/share?token=SECRET";
  });
  // Captures log lines written from here on, so only the launches below are checked.
  testing::CapturedLog log;
  listener->launchWebPage(page_webpostage, "");
  listener->launchWebPage(page_forgot_password, "");
  EXPECT_TRUE(platform.opened().empty());
  EXPECT_TRUE(log.contains("an address of scheme \"file\" is not opened"));
  EXPECT_TRUE(log.contains("an address of scheme \"smb\" is not opened"));
  // The log names only the scheme; the query's token never reaches any log line.
  for (const std::string& text : log.texts())
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST_F(WebEventListenerTest, PageAddressesOfTheFirstBrand) {
  start();
  const std::string resources = testing::app_root() + "/Resources/";
  EXPECT_EQ(listener->loginPath(), "file://" + resources + "Login.html");
  EXPECT_EQ(listener->AfterloginPath(), "file://" + resources + "AfterLogin.html");
  EXPECT_EQ(listener->configPath(), resources + "NativeApp.json");
  EXPECT_EQ(brand(), brand_quorlin);
  // navigateToAfterLoginPage shows the page at AfterloginPath.
  listener->navigateToAfterLoginPage();
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->AfterloginPath()});
}

TEST_F(WebEventListenerTest, PageAddressesOfTheSecondBrand) {
  // BRAND is set only while the listener is made; brand() still reports Belvane after unsetenv, so
  // the brand is fixed when the listener is built.
  setenv("BRAND", "Belvane", 1);
  testing::write_file(sandbox.home() + "/.local/share/Belvane/SSO.json", "{}");
  make_listener();
  unsetenv("BRAND");
  const std::string resources = testing::app_root() + "/Resources/";
  EXPECT_EQ(brand(), brand_belvane);
  EXPECT_EQ(listener->loginPath(), "file://" + resources + "loginEnd.html");
  EXPECT_EQ(listener->configPath(), resources + "Belvane UI/NativeApp.json");
  // The settings folder follows the brand too.
  EXPECT_EQ(listener->authorizer()->settings_folder(), sandbox.home() + "/.local/share/Belvane");
}

TEST_F(WebEventListenerTest, SingleSignOnReplacesTheLoginPage) {
  start(R"({"QRLConnectInstallerPath": "/tmp/Setup-sso-acme-sso.pkg",
            "urls": {"sso_login_url": "https://sso.example/<company-name>/login"}})");
  EXPECT_EQ(listener->loginPath(), "https://sso.example/acme/login");
}

}  // namespace
}  // namespace qrl
