// The sign-in controller against kova-sim over a fake front end: password
// and transfer sign-ins, the service's refusals, the banner, reconnecting
// and signing out.

#include "base/Encoding.h"
#include "signin/WebEventListener.h"

#include "FakeLoginPlatform.h"
#include "KovaSim.h"
#include "LoopbackRelay.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace qrl {
namespace {

using testing::FakeLoginPlatform;
using testing::KovaSim;
using testing::TestNativeApp;

// The connection message the listener shows when no usable answer comes, spelt out so any change
// to the text fails the test.
const char* const k_unable =
    "We are unable to log in at this time. Please check your internet connection and try again "
    "in a few minutes.";

// Each test runs the listener against a KovaSim service in a sandbox home, with a
// FakeLoginPlatform recording alerts, pages, opened addresses, closes, menu updates and started
// threads.
class WebEventListenerITest : public testing::SandboxTest {
 protected:
  // The brand is reset on entry and again after the listener is gone, so the brand one test
  // chooses cannot reach the next.
  WebEventListenerITest() : sim(sandbox.path("certs")) { reset_brand_for_tests(); }
  ~WebEventListenerITest() override {
    // The listener goes first: its destructor uninitializes and waits for the application thread
    // while the simulator and fake platform still exist.
    listener.reset();
    reset_brand_for_tests();
  }

  // The settings file the authorizer writes; tests search its text for the user name to see
  // whether a session was kept.
  std::string settings_file() const {
    return sandbox.home() + "/.local/share/Quorlin/KOVAInfoV3.dat";
  }
  Poco::AutoPtr<KOVAV3Data> stored() const {
    return testing::read_settings(sandbox.home() + "/.local/share/Quorlin");
  }
  // authorize_url replaces kova-sim's sign-in address when given.
  void start(const std::string& authorize_url = "") {
    // The sign-in file is rewritten from the simulator's configuration, and a fresh listener is
    // built, on every call.
    Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
    if (!authorize_url.empty()) {
      // A copy: the simulator's own table stays as it is.
      Poco::JSON::Object::Ptr urls = new Poco::JSON::Object(*configuration->getObject("urls"));
      urls->set("authenticate_device", authorize_url);
      configuration->set("urls", urls);
    }
    testing::write_sso_file(sandbox.home() + "/.local/share/Quorlin", configuration);
    // Resetting first runs the old listener's teardown before the new one reads the configuration.
    listener.reset();
    make_listener();
    app->hold = true;
  }
  void add_account(const std::string& json) {
    Poco::JSON::Parser parser;
    sim.add_account(parser.parse(json).extract<Poco::JSON::Object::Ptr>());
  }
  // Signs in and quits, so that the next start finds the tokens.
  void keep_a_sign_in() {
    start();
    sign_in("demo", "demo-password");
    ASSERT_TRUE(listener->isAuthorized());
    // uninitialize keeps the tokens in the file, and clearing the records leaves the fake platform
    // counting only the next start.
    listener->uninitialize();
    platform.clear_records();
  }
  bool wait_until_signed_in(int seconds) {
    // Polls every 50 ms, 20 times a second: 15 seconds allows up to 300 checks.
    for (int i = 0; i < seconds * 20 && !listener->isAuthorized(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return listener->isAuthorized();
  }
  void sign_in(const std::string& user, const std::string& password) {
    // Records are cleared before each attempt, so alert and address checks see only this sign-in.
    platform.clear_records();
    listener->tryLogin({user, password});
  }

  KovaSim sim;
  FakeLoginPlatform platform;
  Agent agent;
  std::unique_ptr<TestNativeApp> app;
  std::unique_ptr<WebEventListener> listener;
  void make_listener() { testing::start_listener(platform, agent, app, listener); }
};

TEST_F(WebEventListenerITest, PasswordSignInRunsTheApplicationAndOpensTheWebPostagePage) {
  start();
  // The blanks around both fields are trimmed: the Authorization header carries
  // "demo:demo-password", and the settings file records UserName demo.
  sign_in(" demo\t", "demo-password ");
  EXPECT_TRUE(listener->isAuthorized());
  EXPECT_TRUE(agent.is_running());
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

  // since marks the simulator's last request, so only the sign-out's go_offline is counted.
  const long long since = sim.last_seq();
  listener->tryLogout();
  EXPECT_EQ(app->runs, 1);
  EXPECT_FALSE(listener->isAuthorized());
  KovaSim::Array offline = sim.requests("go_offline", since);
  ASSERT_EQ(offline->size(), 1u);
  EXPECT_EQ(offline->getObject(0)->getValue<int>("status"), 204);
  EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
  // The file no longer names the user once the session has been forgotten.
  EXPECT_EQ(testing::read_file(settings_file()).find("demo"), std::string::npos);
}

TEST_F(WebEventListenerITest, RefusalsShowTheirMessageAndForgetTheSession) {
  // Accounts that exercise the outcome table: a locked account, error code 4, which opens the
  // web-postage page, and policy 2 with no banner text.
  add_account(R"({"user":"locked","password":"p","locked":true})");
  add_account(R"({"user":"web","password":"p","login_error_code":4})");
  add_account(R"({"user":"unset","password":"p","security_policy_id":2})");
  start();
  testing::set_sign_in_addresses(
      agent, [](SignInOptions& urls) { urls.webpostage_url = "https://postage.example/home"; });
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
    // Each case signs in as demo and restarts first, so the refusal must clear a session that was
    // really stored.
    sign_in("demo", "demo-password");  // tokens in the file to be forgotten
    listener->uninitialize();
    start();
    testing::set_sign_in_addresses(
        agent, [](SignInOptions& urls) { urls.webpostage_url = "https://postage.example/home"; });
    // Counted before the refused attempt: a refusal must start no application thread.
    const size_t threads = platform.threads_started();
    sign_in(c.user, c.password);
    EXPECT_FALSE(listener->isAuthorized());
    EXPECT_EQ(platform.alert_messages(),
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(platform.opened(), c.opened);
    EXPECT_EQ(platform.threads_started(), threads);
    // Empty session and conversation fields show the session was forgotten for every refusal.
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
  // Each address is set as the simulator's webpostage_url; the sign-in is accepted every time and
  // only the opened list differs. The scheme match ignores case, and https without a host is
  // refused.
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
    // Signing out ends the application thread before the next case restarts the listener.
    listener->tryLogout();
  }
}

TEST_F(WebEventListenerITest, BannerAcceptedSignsInRefusedForgets) {
  add_account(R"({"user":"banner","password":"p","security_policy_id":2,"banner_text":"Terms"})");
  start();
  // Refusing the banner leaves the user signed out and absent from the settings file.
  platform.set_banner_answer(false);
  sign_in("banner", "p");
  EXPECT_FALSE(listener->isAuthorized());
  ASSERT_EQ(platform.banners().size(), 1u);
  EXPECT_EQ(platform.banners()[0].text, "Terms");
  EXPECT_EQ(testing::read_file(settings_file()).find("banner"), std::string::npos);

  // Accepting it signs in, and the window closes once for this attempt.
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
    // An error status and a body that is not JSON both count as no answer, giving the connection
    // message rather than a refusal text.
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
  // Nothing reaches the simulator after since, and no thread starts.
  EXPECT_EQ(sim.requests("", since)->size(), 0u);
  EXPECT_EQ(platform.threads_started(), 0u);
}

TEST_F(WebEventListenerITest, TransferLinkSignsInWithoutLoadingThePage) {
  start();
  const std::string page = listener->loginPath() + "?transferauthenticator=demo%2Dtransfer";
  // Without sso=1 the page may load and nothing is sent to the service; with it the navigation is
  // stopped and the transfer sign-in carried out.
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
  // A reconnect closes the window once but opens no web page, unlike a password sign-in.
  EXPECT_TRUE(platform.opened().empty());
  KovaSim::Array records = sim.requests("authorize", since);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_mode"), "stored_tokens");
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_outcome"), "accepted");
}

// A laptop that starts the agent before its network is up, a service that
// is down: the stored sign-in stays, nothing asks for a password, and the
// agent signs in once the service answers.
TEST_F(WebEventListenerITest, StartWithoutAnAnswerKeepsTheTokensAndSignsInOnceTheServiceAnswers) {
  keep_a_sign_in();
  const struct {
    const char* name;
    bool closed_port;  // else the service answers 503 once
  } cases[] = {{"nothing listens", true}, {"503", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackRelay relay;
    const std::string https = sim.https_url();
    // In the closed-port case the address's scheme, host and port are replaced by a loopback relay
    // that forwards nothing until opened; otherwise the simulator gives a 503 to the next sign-in.
    std::string address = sim.url("authenticate_device");
    if (c.closed_port)
      address.replace(0, https.size(), "https://127.0.0.1:" + std::to_string(relay.port()));
    else
      sim.set_response("authorize", 503, "busy", "text/plain", 1);
    start(address);
    // The file's text before navigate, compared afterwards to show the tokens were left untouched.
    const std::string kept = testing::read_file(settings_file());
    const long long since = sim.last_seq();
    listener->navigate();
    EXPECT_EQ(listener->state(), sign_in_state::waiting_for_service);
    EXPECT_TRUE(platform.alerts().empty());
    EXPECT_TRUE(platform.pages().empty());
    EXPECT_EQ(testing::read_file(settings_file()), kept);
    // Opening the relay to the simulator's https port lets a later retry through;
    // k_first_service_retry is two seconds, well inside the fifteen waited.
    if (c.closed_port) relay.open(sim.https_port());
    ASSERT_TRUE(wait_until_signed_in(15));
    EXPECT_EQ(listener->state(), sign_in_state::signed_in);
    EXPECT_EQ(platform.closes(), 1);
    KovaSim::Array records = sim.requests("authorize", since);
    // Earlier attempts may have gone unanswered, so only the last request is checked for a
    // stored-token acceptance.
    ASSERT_GE(records->size(), 1u);
    const KovaSim::Object last = records->getObject(records->size() - 1);
    EXPECT_EQ(last->getValue<std::string>("auth_mode"), "stored_tokens");
    EXPECT_EQ(last->getValue<std::string>("auth_outcome"), "accepted");
    listener->uninitialize();
    platform.clear_records();
  }
}

// Only the service's own refusal forgets the stored sign-in; a garbled
// answer keeps it, like no answer.
TEST_F(WebEventListenerITest, StoredTokensAreForgottenOnlyWhenTheServiceRefusesThem) {
  // A well-formed answer carrying Login_ErrorCode 3, the service's refusal.
  const std::string refusal =
      R"({"BannerText":"","Conv_Token":"","Cust_ID":"","Device_Token":"","Login_ErrorCode":3,)"
      R"("PeltaAuthStr":"","SecurityPolicyId":0})";
  const struct {
    int status;
    std::string body;
    bool forgotten;
  } cases[] = {{401, "", true},          {403, "", true},      {200, refusal, true},
               {200, "not json", false}, {404, "gone", false}, {502, "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    keep_a_sign_in();
    start();
    sim.set_response("authorize", c.status, c.body, "application/json", 1);
    listener->navigate();
    // Forgotten means signed out, login page shown and the user gone from the file; kept means
    // waiting, no alert and the user still in the file.
    if (c.forgotten) {
      EXPECT_EQ(listener->state(), sign_in_state::signed_out);
      EXPECT_EQ(platform.pages(), std::vector<std::string>{listener->loginPath()});
      EXPECT_EQ(testing::read_file(settings_file()).find("demo"), std::string::npos);
    } else {
      EXPECT_EQ(listener->state(), sign_in_state::waiting_for_service);
      EXPECT_TRUE(platform.alerts().empty());
      EXPECT_NE(testing::read_file(settings_file()).find("demo"), std::string::npos);
    }
    listener->uninitialize();
  }
}

// A transfer sign-in resumes at the next start as a password sign-in does;
// the stand-in name it keeps is never shown or sent as the user's.
TEST_F(WebEventListenerITest, TransferSignInIsResumedAtTheNextStart) {
  start();
  listener->Login_With_Transfer_Auth("demo-transfer");
  ASSERT_TRUE(listener->isAuthorized());
  listener->uninitialize();
  // shown_user_name gives nothing for the name a transfer sign-in stores, so the login page has no
  // name to fill in.
  EXPECT_EQ(shown_user_name(stored()->UserName), "");
  platform.clear_records();
  start();
  // The transfer's tokens are found at the next start and used for one accepted stored-token
  // reconnect.
  EXPECT_TRUE(listener->authorizer()->hasStoredTokens());
  const long long since = sim.last_seq();
  listener->navigate();
  EXPECT_TRUE(listener->isAuthorized());
  KovaSim::Array records = sim.requests("authorize", since);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_mode"), "stored_tokens");
  EXPECT_EQ(records->getObject(0)->getValue<std::string>("auth_outcome"), "accepted");
}

}  // namespace
}  // namespace qrl
