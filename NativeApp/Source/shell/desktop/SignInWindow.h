#pragma once

// The sign-in window of the desktop front end, as the sign-in logic needs it:
// it shows the login page in a web view (WebKitGTK), answers script
// expressions about the page's fields, and asks before each navigation of
// the page whether it may load.
//
// Threads: the UI thread only; nothing here waits.

#include "shell/desktop/DialogRequest.h"
#include "signin/NavigationPolicy.h"

#include <functional>
#include <memory>
#include <string>

namespace qrl::shell::desktop {

// What the login page shows besides its form, told to it each time it
// loads (never to another page).
struct LoginPageSettings {
  std::string user;              // filled into the user name field when not empty
  bool forgot_username = false;  // "Forgot your user name?" leads somewhere
  bool forgot_password = false;  // "Forgot your password?" leads somewhere
};

class SignInWindow {
 public:
  // Asked with every navigation the page starts (any_frame: WebKit does not
  // say which frame navigates; new_window), again for each page about to be
  // shown in the main frame and for each hand-over the window stopped before
  // it was loaded, and told each new address of the main frame within its
  // page (an anchor) (main_frame). True lets it load; after an address,
  // false takes the fragment off the address again, so that the same anchor
  // can be asked for once more. The login page's sign-in (an address with
  // its "#logintokova" anchor) comes with what the page's form holds in
  // fields; every other navigation with none. Whatever the navigation asks
  // of the agent runs elsewhere: the handler returns at once.
  using navigation_handler = std::function<bool(const std::string& url, navigation_source source,
                                                const SignInFields& fields)>;
  // Called when the user closes the window.
  using close_handler = std::function<void()>;
  // Called when the window could not be shown or went away unexpectedly,
  // with what to tell the user. The window is hidden by then; present()
  // tries again.
  using failure_handler = std::function<void(const std::string& message)>;

  virtual ~SignInWindow() = default;

  virtual void set_title(const std::string& title) = 0;
  // For the login page's next loads.
  virtual void set_login_page(const LoginPageSettings& settings) = 0;
  // Says text on the login page, near the form, where a screen reader
  // announces it; the password is cleared and has the focus. Other pages
  // are not told.
  virtual void show_error(const std::string& text) = 0;
  // Loads url (the login page) into the main frame.
  virtual void load(const std::string& url) = 0;
  // Shows on the page that a sign-in is under way, or that it has ended.
  virtual void set_working(bool working) = 0;
  virtual void present() = 0;
  // Shows the dialog above the window, by the window's program, so that it
  // is transient for it on any display; false when the window does not
  // show. done receives the answer; should the window go first, the dialog
  // is shown by the agent instead (show_dialog of Dialogs.h).
  virtual bool show_dialog(const DialogRequest& request, std::function<void(int)> done) = 0;
  // Hidden windows hold no memory: the page is loaded again when presented.
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // The X11 window id for screenshots and tests; 0 when not shown.
  virtual unsigned long native_id() const = 0;
};

// Which HTTPS pages the web view shows, as for the agent's own connections
// ("connection.verify_peer", "connection.ca_file").
struct PageTrust {
  bool verify_peer = true;
  std::string ca_file;  // trusted besides the system's store; may be empty
};

// How the desktop knows the window: the application id (the window's
// class on X11, its app id on Wayland: the menu entry's name) and the icon.
struct WindowIdentity {
  std::string app_id;
  std::string icon_file;
};

// The window shown by the program quorlin-connect-signin (beside the agent
// in <root>/bin), started when the window is presented and ended when it is
// hidden or goes: WebKit's libraries and web process never live in the
// agent.
std::unique_ptr<SignInWindow> make_web_sign_in_window(SignInWindow::navigation_handler navigate,
                                                      SignInWindow::close_handler close,
                                                      SignInWindow::failure_handler failed,
                                                      PageTrust trust, WindowIdentity identity);

}  // namespace qrl::shell::desktop
