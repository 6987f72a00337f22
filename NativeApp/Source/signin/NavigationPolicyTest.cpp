// What the sign-in logic makes of each navigation of the sign-in window and
// of a handed-over transfer URL: the anchors on the login page only, a
// transfer authenticator only from the query of the login page or its single
// sign-on site, and nothing but the main frame acting.

#include "signin/NavigationPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace qrl {
namespace {

using action = navigation_action;
using source = navigation_source;

const navigation_pages k_bundle = {"file:///app/Resources/Login.html",
                                   "file:///app/Resources/AfterLogin.html"};
// As configured: "<company-name>" replaced by a name with a blank.
const navigation_pages k_sso = {"https://sso.example/login?company=ACME Corp",
                                "file:///app/Resources/AfterLogin.html"};

struct Case {
  const char* url;
  source from;
  const navigation_pages* pages;
  action expected;
  const char* authenticator;
};

const Case k_cases[] = {
    // The bundle's login page asks through its anchors, in any letter case.
    {"file:///app/Resources/Login.html#logintokova", source::main_frame, &k_bundle, action::sign_in,
     ""},
    {"file:///app/Resources/Login.html#LoginToKOVA", source::main_frame, &k_bundle, action::sign_in,
     ""},
    {"FILE:///app/Resources/Login.html#logintokova", source::main_frame, &k_bundle, action::sign_in,
     ""},
    {"file:///app/Resources/Login.html#forgotPW", source::main_frame, &k_bundle,
     action::forgot_password, ""},
    {"file:///app/Resources/Login.html#ForgotUn", source::main_frame, &k_bundle,
     action::forgot_username, ""},
    {"file:///app/Resources/Login.html#cancelSignIn", source::main_frame, &k_bundle,
     action::cancel_sign_in, ""},
    {"file:///app/Resources/Login.html#cancelsignin", source::any_frame, &k_bundle, action::allow,
     ""},
    {"file:///app/Resources/AfterLogin.html#cancelsignin", source::main_frame, &k_bundle,
     action::allow, ""},
    {"file:///app/Resources/Login.html", source::main_frame, &k_bundle, action::allow, ""},
    {"file:///app/Resources/AfterLogin.html", source::main_frame, &k_bundle, action::allow, ""},
    {"about:blank", source::main_frame, &k_bundle, action::allow, ""},
    // Only the main frame acts: not a navigation the window cannot place,
    // not a new window.
    {"file:///app/Resources/Login.html#logintokova", source::any_frame, &k_bundle, action::allow,
     ""},
    {"file:///app/Resources/Login.html#logintokova", source::new_window, &k_bundle, action::refuse,
     ""},
    {"https://web.example/help", source::new_window, &k_bundle, action::refuse, ""},
    // The fragment is exactly the anchor, of the login page itself.
    {"file:///app/Resources/Login.html#x#logintokova", source::main_frame, &k_bundle, action::allow,
     ""},
    {"file:///app/Resources/Login.html#logintokovax", source::main_frame, &k_bundle, action::allow,
     ""},
    {"file:///app/Resources/Login.html?x#logintokova", source::main_frame, &k_bundle, action::allow,
     ""},
    {"file:///app/Resources/Other.html#logintokova", source::main_frame, &k_bundle, action::refuse,
     ""},
    {"file:///app/Resources/Login.html%23logintokova", source::main_frame, &k_bundle,
     action::refuse, ""},
    {"https://other.example/#logintokova", source::main_frame, &k_bundle, action::open_in_browser,
     ""},
    {"https://other.example/Login.html#forgotpw", source::main_frame, &k_bundle,
     action::open_in_browser, ""},
    // Another site's page goes to the browser; other addresses go nowhere.
    {"https://other.example/page", source::main_frame, &k_bundle, action::open_in_browser, ""},
    {"https://other.example/page", source::any_frame, &k_bundle, action::allow, ""},
    {"data:text/html,<p>x", source::main_frame, &k_bundle, action::refuse, ""},
    // A transfer authenticator: only from the query, of our page or site.
    {"file:///app/Resources/Login.html?transferauthenticator=abc&sso=1", source::main_frame,
     &k_bundle, action::transfer_sign_in, "abc"},
    {"https://other.example/p?transferauthenticator=abc&sso=1", source::main_frame, &k_bundle,
     action::refuse, ""},
    {"https://other.example/p?transferauthenticator=abc&sso=1", source::any_frame, &k_bundle,
     action::allow, ""},
    {"https://other.example/#&transferauthenticator=abc&sso=1", source::main_frame, &k_bundle,
     action::open_in_browser, ""},
    // The form itself, sent with both field names, is never loaded.
    {"file:///app/Resources/Login.html?TxtUserName=a&txtPASSWORD=b", source::any_frame, &k_bundle,
     action::refuse, ""},
    {"file:///app/Resources/Login.html?txtUserName=a", source::main_frame, &k_bundle, action::allow,
     ""},
    // A URL handed to the agent is the user's own: any site, the query only.
    {"https://web.example/p?transferauthenticator=abc&sso=1", source::handed_over, &k_bundle,
     action::transfer_sign_in, "abc"},
    {"https://web.example/p?sso=acme&TransferAuthenticator=a%2Bb%3D", source::handed_over, &k_sso,
     action::transfer_sign_in, "a%2Bb%3D"},
    {"https://web.example/p?transferauthenticator=abc", source::handed_over, &k_bundle,
     action::refuse, ""},
    {"https://web.example/p?sso=1#&transferauthenticator=abc", source::handed_over, &k_bundle,
     action::refuse, ""},
    {"file:///app/Resources/Login.html#logintokova", source::handed_over, &k_bundle, action::refuse,
     ""},

    // The single sign-on page is the login page: its anchors count, and its
    // site hands a sign-in over.
    {"https://sso.example/login?company=ACME%20Corp#logintokova", source::main_frame, &k_sso,
     action::sign_in, ""},
    {"https://SSO.example:443/login?company=ACME%20Corp#LOGINTOKOVA", source::main_frame, &k_sso,
     action::sign_in, ""},
    {"https://sso.example/login?company=Other#logintokova", source::main_frame, &k_sso,
     action::allow, ""},
    {"https://sso.example/home?transferAuthenticator=a%2Bb%3D&sso=1", source::main_frame, &k_sso,
     action::transfer_sign_in, "a%2Bb%3D"},
    {"https://sso.example/home?sso=1&transferauthenticator=abc#x", source::main_frame, &k_sso,
     action::transfer_sign_in, "abc"},
    {"https://sso.example/home?transferauthenticator=abc&sso=1", source::any_frame, &k_sso,
     action::allow, ""},
    {"https://sso.example/home?transferauthenticator=abc&sso=1", source::new_window, &k_sso,
     action::refuse, ""},
    // Scheme, host and port exactly the login page's.
    {"http://sso.example/home?transferauthenticator=abc&sso=1", source::main_frame, &k_sso,
     action::refuse, ""},
    {"https://sso.example:8443/home?transferauthenticator=abc&sso=1", source::main_frame, &k_sso,
     action::refuse, ""},
    {"https://sso.example:0/home?transferauthenticator=abc&sso=1", source::main_frame, &k_sso,
     action::refuse, ""},
    {"https://x@sso.example:443/home?transferauthenticator=abc&sso=1", source::main_frame, &k_sso,
     action::transfer_sign_in, "abc"},
    {"https://sso.example.other.example/home?transferauthenticator=abc&sso=1", source::main_frame,
     &k_sso, action::refuse, ""},
    {"https://other.example/?next=https://sso.example/&transferauthenticator=abc&sso=1",
     source::main_frame, &k_sso, action::refuse, ""},
    // Without both parameters the page is simply loaded.
    {"https://sso.example/home?transferauthenticator=abc", source::main_frame, &k_sso,
     action::allow, ""},
    {"https://sso.example/home?transferauthenticator=&sso=1", source::main_frame, &k_sso,
     action::allow, ""},
    {"https://sso.example/home?sso=1", source::main_frame, &k_sso, action::allow, ""},
    {"https://sso.example/home?xtransferauthenticator=abc&sso=1", source::main_frame, &k_sso,
     action::allow, ""},
    // With a single sign-on page the bundle's page is not the login page.
    {"file:///app/Resources/Login.html#logintokova", source::main_frame, &k_sso, action::refuse,
     ""},
    {"https://idp.example/saml?SAMLRequest=x", source::main_frame, &k_sso, action::open_in_browser,
     ""},
};

TEST(NavigationPolicy, Table) {
  for (const Case& c : k_cases) {
    const navigation_decision decision = navigation_policy(c.url, c.from, *c.pages);
    SCOPED_TRACE(std::string(c.url) + " from " + std::to_string(int(c.from)));
    EXPECT_EQ(decision.action, c.expected);
    EXPECT_EQ(decision.transfer_authenticator, c.authenticator);
    // Refusals and the browser say why, naming no more than the site.
    const bool says_why =
        decision.action == action::refuse || decision.action == action::open_in_browser;
    EXPECT_EQ(decision.reason.empty(), !says_why) << decision.reason;
    for (const char* secret : {"abc", "a%2Bb", "ACME", "/p", "/home", "SAMLRequest"})
      EXPECT_EQ(decision.reason.find(secret), std::string::npos) << decision.reason;
  }
}

// An address with a control character is no page of ours, wherever it is:
// Poco would read the port "443" followed by NULs as 443.
TEST(NavigationPolicy, AnAddressWithAControlCharacterIsNeverActedOn) {
  const std::string login = "https://SSO.example:443/login?company=ACME%20Corp#forgotPW";
  ASSERT_EQ(navigation_policy(login, source::main_frame, k_sso).action, action::forgot_password);
  for (const std::string& inserted :
       {std::string(9, '\0'), std::string("\t"), std::string("\n"), std::string("\x7f")}) {
    for (const size_t at : {login.find(":443") + 4, login.find("/login"), login.find('#')}) {
      std::string url = login;
      url.insert(at, inserted);
      SCOPED_TRACE(testing::PrintToString(url));
      const navigation_decision decision = navigation_policy(url, source::main_frame, k_sso);
      EXPECT_EQ(decision.action, action::refuse);
      EXPECT_FALSE(decision.reason.empty());
    }
  }
}

TEST(NavigationPolicy, AddressOriginNamesSchemeHostAndPortOnly) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://user:secret@sso.example/login?company=x#y", "https://sso.example:443"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"file:///app/Resources/Login.html", "file:"},
      {"data:text/html,<p>secret", "data:"},
      {"no address", ""},
      {"https://x:99999/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace qrl
