// The sign-in window's navigation policy, against its rules read afresh
// (plain text handling here, not the policy's own parsing):
//
// - only the main frame acts; a frame the window cannot place is loaded or
//   refused, a new window refused; a handed-over URL signs in or is refused;
// - a sign-in or "forgot" anchor only when the fragment (all after the
//   first "#") is exactly that anchor and the rest is the login page: its
//   scheme, host and port, and (percent-decoded) path and query;
// - a transfer authenticator only when the query (from the first "?" to
//   the first "#") holds it as a parameter of its own, non-empty, with a
//   non-empty "sso" parameter; in the window, only from the login page or
//   the single sign-on site (scheme, host and port as the login page's);
// - the browser only for another site's http(s) page; a refusal or the
//   browser says why without the authenticator.
//
// And the other way, what must keep working: for every input the login
// page with a sign-in anchor in any letter case signs in, and the single
// sign-on site's hand-over of a plain token signs in with that token (but
// for an address holding both field names: the form sent, never loaded).
//
// Input: the first byte picks the source (bits 0-1), the pages (bit 2:
// bundle or single sign-on) and a start for the address (bits 3-6, from a
// table); the rest of the address follows.

#include "FuzzSupport.h"
#include "signin/NavigationPolicy.h"

#include <cctype>
#include <string>

namespace {

using qrl::navigation_action;
using qrl::navigation_source;

const qrl::navigation_pages k_bundle = {"file:///app/Resources/Login.html",
                                        "file:///app/Resources/AfterLogin.html"};
const qrl::navigation_pages k_sso = {"https://sso.example/login?company=ACME%20Corp",
                                     "file:///app/Resources/AfterLogin.html"};

const char* const k_starts[] = {
    "",
    "file:///app/Resources/Login.html",
    "file:///app/Resources/Login.html#",
    "https://sso.example/login?company=ACME%20Corp",
    "https://sso.example/login?company=ACME%20Corp#",
    "https://sso.example/",
    "https://sso.example/home?transferauthenticator=",
    "https://sso.example/home?sso=1&transferauthenticator=",
    "https://SSO.example:443/",
    "https://sso.example:",
    "http://sso.example/",
    "https://other.example/",
    "https://other.example/#&transferauthenticator=abc&sso=1",
    "https://sso.example@other.example/",
    "https://other.example/?x=https://sso.example/&",
    "file:///app/Resources/",
};

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoded; false when a "%" is not followed by two hex digits.
bool decoded(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
      return false;
    out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  return true;
}

// An address cut as the rules speak of it.
struct address {
  bool ok = false;
  std::string scheme, host, path, query, fragment;
  bool has_query = false, has_fragment = false;
  unsigned port = 0;
};

address cut(const std::string& url) {
  address a;
  const size_t hash = url.find('#');
  const std::string before = url.substr(0, hash);
  if (hash != std::string::npos) {
    a.has_fragment = true;
    a.fragment = url.substr(hash + 1);
  }
  const size_t question = before.find('?');
  std::string rest = before.substr(0, question);
  if (question != std::string::npos) {
    a.has_query = true;
    a.query = before.substr(question + 1);
  }
  const size_t colon = rest.find(':');
  if (colon == std::string::npos || colon == 0) return a;
  bool explicit_port = false;
  a.scheme = lower(rest.substr(0, colon));
  for (char c : a.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return a;
  rest = rest.substr(colon + 1);
  if (rest.compare(0, 2, "//") == 0) {
    const size_t slash = rest.find('/', 2);
    std::string authority = rest.substr(2, slash == std::string::npos ? slash : slash - 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    const size_t port = authority.rfind(':');
    if (port != std::string::npos && authority.find(']', port) == std::string::npos) {
      const std::string digits = authority.substr(port + 1);
      authority = authority.substr(0, port);
      if (!digits.empty()) {
        for (char c : digits)
          if (!std::isdigit(static_cast<unsigned char>(c))) return a;
        if (digits.size() > 5) return a;
        a.port = unsigned(std::stoul(digits));
        explicit_port = true;
      }
    }
    a.host = lower(authority);
  }
  if (!explicit_port) a.port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : 0;
  a.path = rest;
  a.ok = true;
  return a;
}

bool same_origin(const address& a, const address& b) {
  return a.ok && b.ok && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool same_page(const address& a, const address& b, bool with_query) {
  std::string pa, pb, qa, qb;
  return same_origin(a, b) && decoded(a.path, pa) && decoded(b.path, pb) && pa == pb &&
         (!with_query || (decoded(a.query, qa) && decoded(b.query, qb) && qa == qb));
}

// The query's parameters: is `value` that of a "transferauthenticator"
// parameter, with a non-empty "sso" beside it?
bool hands_over(const address& a, const std::string& value) {
  if (value.empty() || !a.has_query) return false;
  bool named = false, sso = false;
  size_t start = 0;
  while (start <= a.query.size()) {
    size_t end = a.query.find('&', start);
    if (end == std::string::npos) end = a.query.size();
    const std::string parameter = a.query.substr(start, end - start);
    const size_t equals = parameter.find('=');
    if (equals != std::string::npos) {
      const std::string name = lower(parameter.substr(0, equals));
      const std::string given = parameter.substr(equals + 1);
      if (name == "transferauthenticator" && given == value) named = true;
      if (name == "sso" && !given.empty()) sso = true;
    }
    start = end + 1;
  }
  return named && sso;
}

const char* anchor_of(navigation_action action) {
  switch (action) {
    case navigation_action::sign_in:
      return "logintokova";
    case navigation_action::forgot_password:
      return "forgotpw";
    case navigation_action::forgot_username:
      return "forgotun";
    case navigation_action::cancel_sign_in:
      return "cancelsignin";
    default:
      return nullptr;
  }
}

void check(const std::string& url, navigation_source source, const qrl::navigation_pages& pages) {
  qrl::navigation_decision decision;
  try {
    decision = qrl::navigation_policy(url, source, pages);
  } catch (...) {
    qrl::fuzz::fail("the policy threw for \"%s\"", url.c_str());
  }
  const navigation_action action = decision.action;
  const address a = cut(url);
  const address login = cut(pages.login_page);
  const bool web_login = login.scheme == "http" || login.scheme == "https";

  switch (source) {
    case navigation_source::any_frame:
      if (action != navigation_action::allow && action != navigation_action::refuse)
        qrl::fuzz::fail("a frame the window cannot place acts (%d): \"%s\"", int(action),
                        url.c_str());
      break;
    case navigation_source::new_window:
      if (action != navigation_action::refuse)
        qrl::fuzz::fail("a new window is not refused (%d): \"%s\"", int(action), url.c_str());
      break;
    case navigation_source::handed_over:
      if (action != navigation_action::transfer_sign_in && action != navigation_action::refuse)
        qrl::fuzz::fail("a handed-over URL does more than a transfer sign-in (%d): \"%s\"",
                        int(action), url.c_str());
      break;
    case navigation_source::main_frame:
      break;
  }

  if (const char* anchor = anchor_of(action)) {
    if (lower(a.fragment) != anchor)
      qrl::fuzz::fail("anchor %s taken from the fragment \"%s\" of \"%s\"", anchor,
                      a.fragment.c_str(), url.c_str());
    if (!same_page(a, login, true))
      qrl::fuzz::fail("anchor %s taken from a page that is not the login page: \"%s\"", anchor,
                      url.c_str());
  }

  if (action == navigation_action::transfer_sign_in) {
    const std::string& value = decision.transfer_authenticator;
    if (value.find_first_of("&#") != std::string::npos || !hands_over(a, value))
      qrl::fuzz::fail("authenticator \"%s\" is not a parameter of the query of \"%s\"",
                      value.c_str(), url.c_str());
    if (source == navigation_source::main_frame && !same_page(a, login, false) &&
        !(web_login && same_origin(a, login)))
      qrl::fuzz::fail("authenticator taken from another site: \"%s\"", url.c_str());
  } else if (!decision.transfer_authenticator.empty()) {
    qrl::fuzz::fail("an authenticator without a transfer sign-in: \"%s\"", url.c_str());
  }

  if (action == navigation_action::open_in_browser) {
    if (source != navigation_source::main_frame || (a.scheme != "http" && a.scheme != "https"))
      qrl::fuzz::fail("the browser opens \"%s\"", url.c_str());
    if (web_login && same_origin(a, login))
      qrl::fuzz::fail("the single sign-on site's own page goes to the browser: \"%s\"",
                      url.c_str());
  }

  const bool says_why =
      action == navigation_action::refuse || action == navigation_action::open_in_browser;
  if (says_why == decision.reason.empty())
    qrl::fuzz::fail("reason \"%s\" for action %d", decision.reason.c_str(), int(action));
}

// What must keep working whatever the input: the sign-in anchor of the
// login page in any letter case, and the single sign-on site's hand-over of
// a plain token.
void check_allowed(const uint8_t* data, size_t size) {
  std::string anchor = "logintokova";
  for (size_t i = 0; i < anchor.size() && i < size; ++i)
    if (data[i] & 1) anchor[i] = char(std::toupper(static_cast<unsigned char>(anchor[i])));
  for (const qrl::navigation_pages* pages : {&k_bundle, &k_sso}) {
    const std::string url = pages->login_page + "#" + anchor;
    if (qrl::navigation_policy(url, navigation_source::main_frame, *pages).action !=
        navigation_action::sign_in)
      qrl::fuzz::fail("the login page's own sign-in is not taken: \"%s\"", url.c_str());
  }
  std::string token;
  for (size_t i = 0; i < size && token.size() < 64; ++i)
    if (std::isalnum(data[i]) || data[i] == '%' || data[i] == '-' || data[i] == '.')
      token += char(data[i]);
  // An address with both field names is the form sent: never loaded.
  if (token.empty() || (lower(token).find("txtusername") != std::string::npos &&
                        lower(token).find("txtpassword") != std::string::npos))
    return;
  const std::string url = "https://sso.example/home?transferAuthenticator=" + token + "&sso=1";
  const qrl::navigation_decision decision =
      qrl::navigation_policy(url, navigation_source::main_frame, k_sso);
  if (decision.action != navigation_action::transfer_sign_in ||
      decision.transfer_authenticator != token)
    qrl::fuzz::fail("the single sign-on site's hand-over is not taken: \"%s\"", url.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const navigation_source source = navigation_source(data[0] & 3);
  const qrl::navigation_pages& pages = (data[0] & 4) ? k_sso : k_bundle;
  const std::string url = std::string(k_starts[(data[0] >> 3) & 15]) +
                          std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  check(url, source, pages);
  check_allowed(data + 1, size - 1);
  return 0;
}
