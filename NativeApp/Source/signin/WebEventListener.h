#pragma once

// The sign-in controller. It reads what the user typed into the login page,
// signs the device in through the DeviceAuthorizer, turns the outcome into a
// message, a banner to accept, or success, and while signed in runs the
// application object (MacNativeApp) on a background thread. It also signs in
// with a transfer authenticator from the web site, opens the service's pages
// in the browser and signs out. Everything it needs from the front end goes
// through LoginPlatform, so both front ends share this one piece of logic.
//
// Threads: every operation is called on the front end's UI thread. The
// application thread runs threadProc only; when the application's run ends
// on its own it asks for the login page (LoginPlatform::show_page) and the
// menu (update_menu) from that thread. tryLogout and uninitialize block until
// the application thread has finished its run. Nothing here throws except
// initialize.

#include "app/MacNativeApp.h"
#include "signin/DeviceAuthorizer.h"
#include "signin/LoginPlatform.h"
#include "signin/NavigationPolicy.h"

#include <Poco/Semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qrl {

// Where the sign-in stands, for the front ends to show.
enum class sign_in_state {
  signed_out,           // the login page is the way in
  waiting_for_service,  // stored tokens kept, the service not reached yet: tried again
  signed_in
};

// The pages launchWebPage opens.
enum web_page_type {
  page_webpostage = 0,       // "urls.webpostage"
  page_forgot_username = 1,  // "urls.forgot_username"
  page_forgot_password = 2,  // "urls.forgot_password"
  page_signed_in = 3,        // the web-postage page for the signed-in user
};

class WebEventListener {
 public:
  static constexpr std::chrono::milliseconds k_first_service_retry{2000};
  static constexpr std::chrono::milliseconds k_longest_service_retry{60000};

  // `app` runs `agent`'s sessions on the application thread, readied by the
  // front end (load_application). Both outlive this.
  WebEventListener(LoginPlatform& platform, Agent& agent, MacNativeApp& app);
  ~WebEventListener();
  WebEventListener(const WebEventListener&) = delete;
  WebEventListener& operator=(const WebEventListener&) = delete;

  // Fixes the page addresses for the brand and configuration the front end
  // loaded and creates the authorizer (which loads the settings file and
  // hands it to the agent). Every other operation needs it done first.
  void initialize();

  // Reconnects with stored tokens when there are any, else the login page.
  void navigate();
  // Reconnects with the stored tokens. Only the service's refusal forgets
  // them; when it cannot be reached they are kept and a background thread
  // tries again, each pause longer (k_first_service_retry up to
  // k_longest_service_retry), until it answers or the user signs out or
  // quits: the state is waiting_for_service meanwhile.
  void initiateConnect();
  // Signs in with the user name and password the user typed (blanks
  // around them trimmed); blank fields are refused without asking.
  void tryLogin(const SignInFields& fields);
  void Login_With_Transfer_Auth(const std::string& authenticator);
  // A sign-in of the user's begins (any thread): its number, which the
  // thread that carries it out hands to set_sign_in_number first.
  unsigned begin_sign_in();
  void set_sign_in_number(unsigned number) { _sign_in_number = number; }
  // The user gave up the sign-ins begun so far (any thread): the answer of
  // one, once it comes, is dropped without a message, and a session it made
  // is forgotten. A sign-in without a number is not given up.
  void cancel_sign_in();
  // The user name of the account last signed in with a password (the stored
  // one at start), for the login page to fill in again; empty when none.
  std::string last_user_name() const;
  // The outcome table: true when the sign-in is accepted.
  bool ValidateAuthReturn(const AuthInfo& info);
  // The compliance banner for SecurityPolicyId 2: true when accepted.
  bool CheckDISACompliance(int32_t policy, const std::string& banner);
  void LaunchNativeAppThread();
  // Stops the application thread and waits for it, goes offline, forgets
  // the stored session and shows the login page.
  void tryLogout();
  bool CanLogout();
  bool isAuthorized() const;
  sign_in_state state() const;
  // Empty when the configuration names a service to sign in with
  // ("urls.authenticate_device"); else what to tell the user: not configured,
  // and where to set it.
  std::string unconfigured_text() const;
  // Stops the application thread and waits for it, then frees the
  // authorizer; the stored tokens stay.
  void uninitialize();
  void navigateToLoginPage();
  void navigateToAfterLoginPage();
  void launchWebPage(int type, const std::string& token);
  void displayUserError(const std::string& message, const std::string& title);
  int getAuthStrategy() const { return 1; }
  // The navigation-policy delegate (NavigationPolicy.h): acts on the
  // decision, logs a refusal; true when the page may load. fields are what
  // the login page's form held, for its sign-in.
  bool decidePolicyForNavigationAction(const std::string& url, navigation_source source,
                                       const SignInFields& fields = {});

  const std::string& loginPath() const { return _login_path; }
  const std::string& AfterloginPath() const { return _after_login_path; }
  const std::string& configPath() const { return _config_path; }
  DeviceAuthorizer* authorizer() const { return _authorizer.get(); }
  // The agent whose applications this runs.
  const Agent& agent() const { return _agent; }

 private:
  enum class reconnect_outcome { accepted, refused, unanswered };
  reconnect_outcome reconnect();
  void wait_for_service();
  void retry_until_answered(const std::shared_ptr<Poco::Semaphore>& done);
  void stop_waiting_for_service();
  // Tells the service, forgets the stored session, shows the login page.
  void end_stored_session();
  // user: the user name typed, for last_user_name; empty for a transfer.
  void sign_in(const std::function<bool(AuthInfo&)>& authorize, const std::string& user);
  void threadProc(const std::shared_ptr<Poco::Semaphore>& done);
  void wait_for_application_thread();

  LoginPlatform& _platform;
  Agent& _agent;
  std::string _login_path;
  std::string _after_login_path;
  std::string _config_path;
  MacNativeApp& _app;
  std::unique_ptr<DeviceAuthorizer> _authorizer;
  // Made for each run of the application thread (or of the retries before
  // it), signalled when it ends.
  std::shared_ptr<Poco::Semaphore> _native_app_sema;
  std::atomic<bool> _waiting{false};            // retrying a service that did not answer
  std::atomic<unsigned> _begun{0};              // sign-ins begun
  std::atomic<unsigned> _cancelled_through{0};  // those up to this one are given up
  std::atomic<unsigned> _sign_in_number{0};     // of the sign-in being carried out
  mutable std::mutex _user_lock;
  std::string _last_user;
};

}  // namespace qrl
