#include "signin/NavigationPolicy.h"

#include "app/NativeAppConfig.h"
#include "net/QRLNetUtils.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

namespace qrl {
namespace {

struct anchor_row {
  const char* anchor;  // the fragment, without "#"
  navigation_action action;
};

const anchor_row k_anchors[] = {
    {"logintokova", navigation_action::sign_in},
    {"forgotpw", navigation_action::forgot_password},
    {"forgotun", navigation_action::forgot_username},
    {"cancelsignin", navigation_action::cancel_sign_in},
};

const char* const k_elsewhere =
    " opens in the browser: the sign-in window shows only the login page and its own site";

bool contains_ignoring_case(const std::string& text, const char* word) {
  return Poco::toLower(text).find(word) != std::string::npos;
}

bool is_web_scheme(const Poco::URI& uri) {
  return uri.getScheme() == "http" || uri.getScheme() == "https";
}

// Poco reads an explicit port 0 as no port, the scheme's own: such an
// address is another origin than the one without a port.
bool names_port_zero(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return false;
  std::string authority = url.substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
  authority.erase(0, authority.rfind('@') + 1);
  const size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) return false;
  return colon + 1 < authority.size() &&
         authority.find_first_not_of('0', colon + 1) == std::string::npos;
}

// A browser's address carries no control character (it escapes them), and
// Poco reads past some: a port "443" followed by NULs is port 443.
bool has_control_character(const std::string& url) {
  return std::any_of(url.begin(), url.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool parse(const std::string& url, Poco::URI& uri) {
  if (names_port_zero(url) || has_control_character(url)) return false;
  try {
    uri = Poco::URI(url);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

// Scheme, host and port: Poco gives the scheme in lower case and the
// scheme's own port when the address names none.
bool same_origin(const Poco::URI& a, const Poco::URI& b) {
  return a.getScheme() == b.getScheme() && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
         a.getPort() == b.getPort();
}

// The same page: origin, path and query, each read as Poco decodes it, so
// that "ACME%20Corp" is the configured "ACME Corp". The fragment is not
// looked at.
bool same_page(const Poco::URI& a, const Poco::URI& b, bool with_query) {
  try {
    return same_origin(a, b) && a.getPath() == b.getPath() &&
           (!with_query || a.getQuery() == b.getQuery());
  } catch (const Poco::Exception&) {
    return false;  // a query that does not decode
  }
}

bool same_page(const std::string& url, const std::string& page, bool with_query) {
  Poco::URI a, b;
  return !page.empty() && parse(url, a) && parse(page, b) && same_page(a, b, with_query);
}

// The single sign-on site: the login page's origin when that is a web page
// (the bundle's page is a file).
bool on_single_sign_on_site(const Poco::URI& uri, const navigation_pages& pages) {
  Poco::URI login;
  return parse(pages.login_page, login) && is_web_scheme(login) && is_web_scheme(uri) &&
         same_origin(uri, login);
}

// The address up to its first "#", and what follows it.
void split_fragment(const std::string& url, std::string& page, std::string& fragment) {
  const size_t hash = url.find('#');
  page = url.substr(0, hash);
  fragment = hash == std::string::npos ? std::string() : url.substr(hash + 1);
}

navigation_decision refused(const std::string& reason) {
  return {navigation_action::refuse, {}, reason};
}

navigation_decision main_frame_policy(const std::string& url, const navigation_pages& pages) {
  std::string page, fragment;
  split_fragment(url, page, fragment);
  if (same_page(page, pages.login_page, true)) {
    for (const anchor_row& row : k_anchors)
      if (Poco::icompare(fragment, row.anchor) == 0) return {row.action, {}, {}};
  }
  Poco::URI uri;
  if (!parse(url, uri)) return refused("an address that cannot be read is not shown");
  const bool trusted =
      same_page(url, pages.login_page, false) || on_single_sign_on_site(uri, pages);
  std::string authenticator;
  if (transfer_authenticator(url, authenticator)) {
    if (trusted) return {navigation_action::transfer_sign_in, authenticator, {}};
    return refused("a transfer authenticator from " + address_origin(url) +
                   " is not used: only the login page and its own site hand one over");
  }
  if (trusted || url == "about:blank" || same_page(url, pages.after_login_page, false)) return {};
  if (is_web_url(url))
    return {
        navigation_action::open_in_browser, {}, "a page of " + address_origin(url) + k_elsewhere};
  return refused("an address of " + address_origin(url) + " is not shown");
}

}  // namespace

navigation_decision navigation_policy(const std::string& url, navigation_source source,
                                      const navigation_pages& pages) {
  // A form sent with its fields would carry the password in its address.
  if (contains_ignoring_case(url, "txtusername") && contains_ignoring_case(url, "txtpassword"))
    return refused("a form address carrying the user name and password fields is not loaded");
  switch (source) {
    case navigation_source::handed_over: {
      std::string authenticator;
      if (transfer_authenticator(url, authenticator))
        return {navigation_action::transfer_sign_in, authenticator, {}};
      return refused("the URL carries no transfer authenticator with an sso parameter");
    }
    case navigation_source::new_window:
      return refused("a new window for " + address_origin(url) + " is not opened");
    case navigation_source::any_frame:
      // Perhaps a frame inside the page: loaded as it asks, never acted on.
      // Should it be the main frame after all, the window asks again.
      return {};
    case navigation_source::main_frame:
      return main_frame_policy(url, pages);
  }
  return refused("unknown source");
}

std::string address_origin(const std::string& url) {
  Poco::URI uri;
  if (!parse(url, uri) || uri.getScheme().empty()) return {};
  if (uri.getHost().empty()) return uri.getScheme() + ":";
  return uri.getScheme() + "://" + uri.getHost() + ":" + std::to_string(uri.getPort());
}

}  // namespace qrl
