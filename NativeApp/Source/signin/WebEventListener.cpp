/*
 * Drives device sign-in for the login window. initialize fixes the page addresses and builds the
 * DeviceAuthorizer; navigate then reconnects with stored tokens or shows the login page. Password,
 * transfer and stored-token attempts fill an AuthInfo, and ValidateAuthReturn maps it through
 * k_outcomes to a message, a web page, the banner check or acceptance. On acceptance the agent is
 * marked authorized and running, and threadProc runs the application on a background thread,
 * signalling the shared _native_app_sema when it ends. tryLogout, stop_waiting_for_service and
 * uninitialize wait on that semaphore, which a stored-token retry loop also signals when no
 * service answered.
 */
#include "signin/WebEventListener.h"

#include "agent/ReconnectPacing.h"
#include "app/imessage.h"
#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "platform/MachineFacts.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

namespace qrl {
namespace {

// Alert texts for the sign-in window. k_invalid_credentials serves both the blank-field check in
// tryLogin and outcome code 3; k_unable_to_log_in is shown when the authorizer gets no answer and
// a service is configured.
const char* const k_login_error = "Login Error";
const char* const k_invalid_credentials = "The username or password you entered is invalid.";
const char* const k_unable_to_log_in =
    "We are unable to log in at this time. Please check your internet connection and try again "
    "in a few minutes.";
const char* const k_not_set_up =
    "The account has not been set up by the administrator\r\n.Please contact your administrator "
    "to set up the account.";
const char* const k_review_terms =
    "Please review and accept the terms under which you are authorized to access this account:";
const char* const k_confirm_logout = "Are you sure you want to log off?";
// The headings above them in a window.
const char* const k_sign_in_failed = "Could not sign in";

// What ValidateAuthReturn does with a matched code: show the row's message and refuse, open the
// web-postage page and refuse, or let CheckDISACompliance decide.
enum class outcome_action { refuse_with_message, open_web_postage, check_banner };

// A row of k_outcomes; message is read only for refuse_with_message and is null for the other
// actions.
struct outcome_row {
  uint32_t code;
  outcome_action action;
  const char* message;
};

// Login_ErrorCode, compared unsigned: negative codes fall to "refused".
const outcome_row k_outcomes[] = {
    {0, outcome_action::refuse_with_message, "The username you entered is invalid."},
    {1, outcome_action::refuse_with_message, "The password you entered is invalid."},
    {2, outcome_action::refuse_with_message,
     "Your account has been locked for security reasons due to too many failed login "
     "attempts.\r\nPlease contact your administrator to unlock your account."},
    {3, outcome_action::refuse_with_message, k_invalid_credentials},
    {4, outcome_action::open_web_postage, nullptr},
    {5, outcome_action::open_web_postage, nullptr},
    {6, outcome_action::check_banner, nullptr},
};

// Spaces and tabs only: line ends typed into a field are kept.
std::string trim_blanks(const std::string& text) {
  // Worked example: " demo\t" gives first 1 and last 4, so substr(1, 4) yields "demo". An empty or
  // all-blank text returns empty before the last index is taken.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The folder holding the configuration file. Poco::Path::parent keeps the trailing separator, so
// file names are appended to it directly.
std::string resource_folder() {
  return Poco::Path(configuration_file()).parent().toString();
}

// A file URI, built through Poco::URI, for a named resource in that folder.
std::string resource_url(const std::string& name) {
  return Poco::URI(Poco::Path(resource_folder(), name)).toString();
}

}  // namespace

WebEventListener::WebEventListener(LoginPlatform& platform, Agent& agent, MacNativeApp& app)
    : _platform(platform), _agent(agent), _app(app) {}

WebEventListener::~WebEventListener() {
  if (_authorizer) uninitialize();
}

void WebEventListener::initialize() {
  scoped_os_logger trace("WebEventListener::windowShared");
  // Cleared first so that a repeated initialize keeps nothing from the previous run's addresses.
  _after_login_path.clear();
  _config_path.clear();
  _login_path.clear();
  // Said once per start: without an address every sign-in fails at once.
  const std::string unconfigured = unconfigured_text();
  if (!unconfigured.empty()) QRL_ERROR("%s", unconfigured.c_str());
  _after_login_path = resource_url("AfterLogin.html");
  if (brand() == brand_belvane) {
    _config_path = resource_folder() + "Belvane UI/NativeApp.json";
    _login_path = resource_url("loginEnd.html");
  } else {
    _config_path = resource_folder() + "NativeApp.json";
    _login_path = resource_url("Login.html");
  }
  // An SSO login address, when sso_login_url finds one, replaces the bundled login page chosen by
  // brand.
  std::string single_sign_on;
  if (sso_login_url(_app, single_sign_on)) _login_path = single_sign_on;
  // The authorizer's store goes to the agent before the user name is read from it. _last_user is
  // written under _user_lock because last_user_name may be called from another thread.
  _authorizer = std::make_unique<DeviceAuthorizer>(_agent.options().sign_in);
  _agent.set_settings(_authorizer->store());
  std::lock_guard<std::mutex> lock(_user_lock);
  _last_user = shown_user_name(_authorizer->user_name());
}

std::string WebEventListener::unconfigured_text() const {
  // Only blanks around the address are ignored: an address of spaces counts as unconfigured, and
  // any other text counts as configured.
  if (!Poco::trim(_agent.options().sign_in.authorize_url).empty()) return {};
  return application_name() +
         " has not been configured for a service (urls.authenticate_device is "
         "empty). Set the service addresses (urls.*) in " +
         platform::join_path(platform::system_config_folder(), "NativeApp.json") +
         ", or ask your administrator to.";
}

void WebEventListener::navigate() {
  if (isAuthorized() || _authorizer->hasStoredTokens())
    initiateConnect();
  else
    navigateToLoginPage();
}

void WebEventListener::initiateConnect() {
  scoped_os_logger trace("WebEventListener::initiateConnect");
  // A reconnect is made only when the agent is not yet authorized; an authorized agent goes
  // straight to the launch below.
  if (!_agent.is_authorized()) {
    const reconnect_outcome outcome = reconnect();
    if (outcome == reconnect_outcome::unanswered) {
      // Nothing to wait for without an address: the tokens stay for the
      // start that has one.
      const std::string unconfigured = unconfigured_text();
      if (unconfigured.empty()) {
        wait_for_service();
      } else {
        displayUserError(unconfigured, k_login_error);
        navigateToLoginPage();
      }
      return;
    }
    // The service answered, so accepted or refused settles this start.
    _agent.set_authorized(outcome == reconnect_outcome::accepted);
  }
  if (_agent.is_authorized()) {
    _agent.set_running(true);
    // Running is set before the thread starts, so when the run ends on its own threadProc sees a
    // live session and brings the login page back.
    LaunchNativeAppThread();
    _platform.close_window();
  } else {
    // A refused reconnect goes offline and forgets the tokens through tryLogout before the front
    // end hears of the refusal.
    tryLogout();
    _platform.session_ended(session_end::refused);
  }
}

// One reconnect with the stored tokens; an answer goes through the outcome
// table.
WebEventListener::reconnect_outcome WebEventListener::reconnect() {
  // Should reauthorize leave these presets untouched, code 6 reaches check_banner and policy 1
  // passes CheckDISACompliance, so the attempt counts as accepted.
  AuthInfo info;
  info.SecurityPolicyId = 1;
  info.Login_ErrorCode = 6;
  // A failed call leaves Login_ErrorCode 9, which the table refuses.
  _authorizer->reauthorize(info);
  // Only the case with no answer is kept for retrying; any answer, even a refusal, is settled by
  // the outcome table, which may show a message or open a page.
  if (_authorizer->last_answer() == authorization_answer::none)
    return reconnect_outcome::unanswered;
  return ValidateAuthReturn(info) ? reconnect_outcome::accepted : reconnect_outcome::refused;
}

// A laptop that starts the agent before its network is up, a service that is
// down for a while: the stored sign-in stays and is tried again from a
// background thread, which then runs the application as the application
// thread does. Signing out or quitting meanwhile stops it like a run.
void WebEventListener::wait_for_service() {
  QRL_WARNING(
      "The service did not answer the sign-in with the stored tokens; they are kept and "
      "tried again");
  // _waiting makes state() report waiting_for_service. Running is set so that clearing it, as
  // tryLogout, stop_waiting_for_service and uninitialize do, is what ends the retries.
  _waiting = true;
  _agent.set_running(true);
  auto done = std::make_shared<Poco::Semaphore>(0, 1);
  _native_app_sema = done;
  _platform.update_menu();
  _platform.run_in_background([this, done] { retry_until_answered(done); });
}

void WebEventListener::retry_until_answered(const std::shared_ptr<Poco::Semaphore>& done) {
  reconnect_outcome outcome = reconnect_outcome::unanswered;
  // retry starts at 1 and rises with each unanswered attempt, so doubling_pause yields pauses
  // between k_first_service_retry and k_longest_service_retry. The loop itself sets no limit on
  // attempts.
  for (int retry = 1; outcome == reconnect_outcome::unanswered; ++retry) {
    const std::chrono::milliseconds pause =
        doubling_pause(retry, k_first_service_retry, k_longest_service_retry);
    QRL_NOTICE("next sign-in attempt with the stored tokens in %lld s",
               static_cast<long long>(pause.count() / 1000));
    // A false return ends the loop without another attempt, leaving outcome unanswered; the
    // running check below decides what follows.
    if (!_agent.pause_while_running(pause.count())) break;
    outcome = reconnect();
  }
  _waiting = false;
  if (!_agent.is_running()) {
    // Signed out or quitting: that caller finishes the job.
    done->set();
    return;
  }
  // Accepted: this same background thread becomes the application thread, and threadProc sets done
  // when the run ends.
  if (outcome == reconnect_outcome::accepted) {
    _agent.set_authorized(true);
    _platform.update_menu();
    _platform.close_window();
    threadProc(done);
    return;
  }
  // Refused by the service: the tokens are dropped and the login page shown, then done is set so
  // that no later wait blocks.
  _agent.set_running(false);
  end_stored_session();
  _platform.update_menu();
  _platform.session_ended(session_end::refused);
  done->set();
}

// A sign-in of the user's own replaces the stored one being retried.
void WebEventListener::stop_waiting_for_service() {
  // Once signed in there is no retry loop to stop. Otherwise clearing running ends any retry, and
  // the wait returns when it signals, or at once if no semaphore is held.
  if (isAuthorized()) return;
  _agent.set_running(false);
  wait_for_application_thread();
}

void WebEventListener::tryLogin(const SignInFields& fields) {
  scoped_os_logger trace("WebEventListener::tryLogin");
  // Only spaces and tabs are trimmed, and the trimmed values are what reach authorizeDevice and
  // _last_user.
  const std::string user = trim_blanks(fields.user_name);
  const std::string password = trim_blanks(fields.password);
  if (user.empty() || password.empty()) {
    write_breadcrumb(k_invalid_credentials);
    displayUserError(k_invalid_credentials, k_login_error);
    return;
  }
  // The lambda captures the locals by reference; sign_in calls it before returning, while they
  // still exist.
  sign_in([&](AuthInfo& info) { return _authorizer->authorizeDevice(user, password, info); }, user);
}

void WebEventListener::Login_With_Transfer_Auth(const std::string& authenticator) {
  scoped_os_logger trace("WebEventListener::Login_With_Transfer_Auth");
  sign_in([&](AuthInfo& info) { return _authorizer->authorizeDevice(authenticator, info); }, {});
}

unsigned WebEventListener::begin_sign_in() {
  return ++_begun;
}

void WebEventListener::cancel_sign_in() {
  // Worked example: with sign-ins 1 to 3 begun, this sets _cancelled_through to 3, so the answer
  // of any of them that comes later is dropped; a sign-in 4 begun afterwards is not.
  _cancelled_through = _begun.load();
}

std::string WebEventListener::last_user_name() const {
  std::lock_guard<std::mutex> lock(_user_lock);
  return _last_user;
}

void WebEventListener::sign_in(const std::function<bool(AuthInfo&)>& authorize,
                               const std::string& user) {
  // A stored-token retry is stopped and waited for first, so the two attempts never run together.
  stop_waiting_for_service();
  AuthInfo info;
  // Preset so that an answer which leaves these fields untouched reads as code 3, the
  // invalid-credentials refusal.
  info.SecurityPolicyId = 0;
  info.Login_ErrorCode = 3;
  const bool answered = authorize(info);
  // exchange(0) takes this attempt's number and clears it, so a later attempt never given a number
  // is not judged by an old one. Number 2 against _cancelled_through 3 is dropped; number 0 never
  // is.
  const unsigned number = _sign_in_number.exchange(0);
  if (number != 0 && number <= _cancelled_through) {
    // The user gave up waiting: whatever the answer, it is not acted on,
    // and a session it made is not kept.
    QRL_NOTICE("the sign-in was cancelled; its answer is not used");
    _authorizer->forgetSession();
    _agent.set_authorized(false);
    return;
  }
  if (!answered) {
    _authorizer->forgetSession();
    _agent.set_authorized(false);
    const std::string unconfigured = unconfigured_text();
    // When no service is configured, the configuration message replaces the connection message.
    displayUserError(unconfigured.empty() ? k_unable_to_log_in : unconfigured, k_login_error);
    return;
  }
  scoped_os_logger authorized("webEventListener::tryLogin if (authorizer->authorizeDevice)");
  // ValidateAuthReturn has already shown any message or page, so only the session is undone here.
  if (!ValidateAuthReturn(info)) {
    _agent.set_authorized(false);
    _authorizer->forgetSession();
    return;
  }
  scoped_os_logger accepted("webEventListener::tryLogin if (ValidateAuthReturn:infobj)");
  // Only password sign-ins record a name; a transfer leaves the previous one.
  if (!user.empty()) {
    std::lock_guard<std::mutex> lock(_user_lock);
    _last_user = user;
  }
  // Same launch order as initiateConnect, then the signed-in page is opened with the PeltaAuthStr
  // token from the answer.
  _agent.set_authorized(true);
  _agent.set_running(true);
  LaunchNativeAppThread();
  _platform.update_menu();
  _platform.close_window();
  launchWebPage(page_signed_in, info.PeltaAuthStr);
}

bool WebEventListener::ValidateAuthReturn(const AuthInfo& info) {
  // The cast turns a negative code such as -1 into 4294967295, which no row holds, so the loop
  // ends and false is returned.
  const uint32_t code = static_cast<uint32_t>(info.Login_ErrorCode);
  for (const outcome_row& row : k_outcomes) {
    if (row.code != code) continue;
    // The first row with the code decides, since every action returns.
    switch (row.action) {
      case outcome_action::refuse_with_message:
        displayUserError(row.message, k_login_error);
        return false;
      case outcome_action::open_web_postage:
        launchWebPage(page_webpostage, "");
        return false;
      case outcome_action::check_banner:
        return CheckDISACompliance(info.SecurityPolicyId, info.BannerText);
    }
  }
  return false;
}

bool WebEventListener::CheckDISACompliance(int32_t policy, const std::string& banner) {
  // Only policy 2 needs the banner; any other policy passes. Under policy 2 an empty banner
  // refuses with the not-set-up message, otherwise the user's answer to the banner decides.
  if (policy != 2) return true;
  if (banner.empty()) {
    displayUserError(k_not_set_up, k_login_error);
    return false;
  }
  return _platform.show_banner(k_review_terms, banner);
}

void WebEventListener::LaunchNativeAppThread() {
  scoped_os_logger trace("WebEventListener::LaunchNativeAppThread");
  // Made here rather than on the new thread, so that a sign-out right after
  // the launch always finds the semaphore to wait on.
  auto done = std::make_shared<Poco::Semaphore>(0, 1);
  _native_app_sema = done;
  // The lambda keeps its own reference to the semaphore, so replacing _native_app_sema later does
  // not free the one this thread signals.
  _platform.run_in_background([this, done] { threadProc(done); });
}

void WebEventListener::threadProc(const std::shared_ptr<Poco::Semaphore>& done) {
  {
    scoped_os_logger trace("WebEventListener::threadProc");
    try {
      _app.run();
    } catch (...) {
      // The application logs its own failures; the thread must still signal.
    }
    // Three endings: a declined start-up summary quits the agent; running or a stop request still
    // set means the run ended without a sign-out here, so the session is reset and the login page
    // shown; otherwise the sign-out or quit that cleared running finishes the work.
    if (_app.startup_declined()) {
      // Cancel in the start-up summary: the agent ends, the stored sign-in
      // stays as at any exit.
      QRL_NOTICE("the start-up summary was cancelled: the agent ends");
      _agent.set_running(false);
      _platform.quit();
    } else if (_agent.is_running() || _agent.is_stop_requested()) {
      _authorizer->resetConversation();
      _agent.set_running(false);
      _authorizer->resetConversation();
      // The login page is back: the menu must offer "Sign In" again.
      _agent.set_authorized(false);
      _platform.update_menu();
      navigateToLoginPage();
      _platform.session_ended(session_end::ended_by_service);
    }
  }
  done->set();
}

void WebEventListener::wait_for_application_thread() {
  // With no thread launched there is nothing to wait for. Dropping the semaphore after the wait
  // makes a second call return at once.
  if (!_native_app_sema) return;
  _native_app_sema->wait();
  _native_app_sema.reset();
}

void WebEventListener::tryLogout() {
  // Running is cleared first so the run or retry loop can end; the stored session is ended only
  // after the wait, once the thread no longer uses the authorizer.
  _agent.set_running(false);
  _agent.set_authorized(false);
  wait_for_application_thread();
  end_stored_session();
}

void WebEventListener::end_stored_session() {
  _authorizer->GoOffline();
  // GoOffline runs before forgetSession, while the session is still known.
  _authorizer->forgetSession();
  navigateToLoginPage();
}

bool WebEventListener::CanLogout() {
  // Named by what they do; the first answers as "OK" would.
  return _platform.show_alert(alert_style::question, "Sign out of " + application_name() + "?",
                              k_confirm_logout, {"Sign Out", "Cancel"}) == 0;
}

bool WebEventListener::isAuthorized() const {
  return _agent.is_authorized();
}

sign_in_state WebEventListener::state() const {
  if (isAuthorized()) return sign_in_state::signed_in;
  // Authorized wins over _waiting; otherwise _waiting separates a pending retry from a plain
  // sign-out.
  return _waiting ? sign_in_state::waiting_for_service : sign_in_state::signed_out;
}

void WebEventListener::uninitialize() {
  scoped_os_logger trace("WebEventListener::uninitialize");
  // Same order as tryLogout but without going offline or forgetting the session, so the tokens
  // survive to the next start. The authorizer is freed only after the thread that uses it has
  // ended.
  _agent.set_running(false);
  _agent.set_authorized(false);
  wait_for_application_thread();
  _authorizer.reset();
}

void WebEventListener::navigateToLoginPage() {
  _platform.show_page(_login_path);
}

void WebEventListener::navigateToAfterLoginPage() {
  _platform.show_page(_after_login_path);
}

void WebEventListener::launchWebPage(int type, const std::string& token) {
  scoped_os_logger trace("WebEventListener::launchWebPage");
  // An unset address for the chosen type, or an unknown type, leaves url empty, which only logs.
  const SignInOptions addresses = _agent.options().sign_in;
  std::string url;
  switch (type) {
    case page_webpostage:
      url = addresses.webpostage_url;
      break;
    case page_forgot_username:
      url = addresses.forgot_username_url;
      break;
    case page_forgot_password:
      url = addresses.forgot_password_url;
      break;
    case page_signed_in:
      url = GetWebBrowserUrlFromKOVA(addresses.webpostage_address_url, token);
      break;
  }
  if (url.empty()) {
    QRL_WARNING("launchWebPage: no address for page type %d", type);
    return;
  }
  if (!is_web_url(url)) {
    // Only the scheme: the rest of an address from the service may carry a
    // token.
    QRL_ERROR(
        "launchWebPage: an address of scheme \"%s\" is not opened: only http and https "
        "pages are",
        url.substr(0, std::min(url.find(':'), size_t(16))).c_str());
    return;
  }
  _platform.open_url(url);
}

void WebEventListener::displayUserError(const std::string& message, const std::string& title) {
  (void)title;  // "Login Error": the heading says it in the words of the page
  // Every alert gets the fixed heading k_sign_in_failed and a single OK button.
  _platform.show_alert(alert_style::critical, k_sign_in_failed, message, {"OK"});
}

bool WebEventListener::decidePolicyForNavigationAction(const std::string& url,
                                                       navigation_source source,
                                                       const SignInFields& fields) {
  scoped_os_logger trace("WebEventListener::webView");
  const navigation_decision decision =
      navigation_policy(url, source, {_login_path, _after_login_path});
  // Only allow lets the page load. Every other action is handled here and the load stopped by
  // returning false; open_in_browser hands the address to the browser instead.
  switch (decision.action) {
    case navigation_action::allow:
      return true;
    case navigation_action::sign_in:
      tryLogin(fields);
      break;
    case navigation_action::forgot_password:
      launchWebPage(page_forgot_password, "");
      break;
    case navigation_action::forgot_username:
      launchWebPage(page_forgot_username, "");
      break;
    case navigation_action::cancel_sign_in:
      cancel_sign_in();
      break;
    case navigation_action::transfer_sign_in:
      Login_With_Transfer_Auth(decision.transfer_authenticator);
      break;
    case navigation_action::open_in_browser:
      QRL_NOTICE("Sign-in window: %s", decision.reason.c_str());
      _platform.open_url(url);
      break;
    case navigation_action::refuse:
      QRL_WARNING("Sign-in window: %s", decision.reason.c_str());
      break;
  }
  return false;
}

}  // namespace qrl
