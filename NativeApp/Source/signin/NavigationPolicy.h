#pragma once

// What the sign-in logic makes of a navigation of the sign-in window, or of
// a transfer URL handed to the agent. The login page asks for a sign-in by
// going to its own anchors ("#logintokova", "#forgotpw", "#forgotun", and
// "#cancelsignin" to drop a sign-in under way); the
// single sign-on page hands a sign-in over by going to an address whose
// query carries "transferauthenticator" and "sso". Whatever else a page
// holds (a frame of another site, a link or a redirect elsewhere) must not
// get the agent to act:
//
// - only the window's main frame acts; a navigation the window cannot place
//   (perhaps a frame inside the page) and a new window never do;
// - an anchor counts only on the login page itself: the address without its
//   fragment is the login page and the fragment is exactly the anchor (any
//   letter case);
// - a transfer authenticator counts only from the query, of the login page
//   or of the single sign-on site (scheme, host and port as the login
//   page's);
// - the main frame shows only the login page, the page after it and the
//   single sign-on site; another site's page opens in the user's browser.
//
// Pure functions: no state, no logging (the caller logs the reason).

#include <string>

namespace qrl {

// What a navigation asks for.
enum class navigation_action {
  allow,             // an ordinary page load
  sign_in,           // "#logintokova": tryLogin
  forgot_password,   // "#forgotpw"
  forgot_username,   // "#forgotun"
  cancel_sign_in,    // "#cancelsignin": the sign-in under way is dropped
  transfer_sign_in,  // a transfer authenticator with an "sso" parameter
  open_in_browser,   // another site's page: the user's browser shows it
  refuse             // not loaded, nothing done
};

// Where a navigation comes from.
enum class navigation_source {
  // The window's main frame: a page about to be shown there, a load stopped
  // before it reached the network, or the frame's address changing within
  // its page (an anchor).
  main_frame,
  // Asked before a load, when the window cannot tell which frame navigates.
  any_frame,
  // The page asked for a window of its own.
  new_window,
  // A URL the user handed to the agent: --transfer-auth, a second start.
  handed_over
};

// The pages the window shows as its own.
// What the user typed into the login page's form, which its window sends
// with the page's sign-in (the "#logintokova" anchor), in one message.
struct SignInFields {
  std::string user_name;
  std::string password;
};

struct navigation_pages {
  std::string login_page;  // the bundle's login page, or the single sign-on page
  std::string after_login_page;
};

struct navigation_decision {
  navigation_action action = navigation_action::allow;
  std::string transfer_authenticator;  // as found in the query, still percent-encoded
  // Why a navigation is refused or goes to the browser, for the log: names
  // no more of the address than its scheme and host (the rest may carry a
  // token).
  std::string reason;
};

navigation_decision navigation_policy(const std::string& url, navigation_source source,
                                      const navigation_pages& pages);

// "scheme://host:port" of an address with a host, "scheme:" of one without,
// empty when it cannot be read: what a log may say of an address.
std::string address_origin(const std::string& url);

}  // namespace qrl
