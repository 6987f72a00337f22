#pragma once

// What a front end gives the sign-in logic (WebEventListener): the sign-in
// window with its login page, alerts, the compliance banner, the browser,
// the menu and a background thread. The desktop front end implements it
// with a window and a web view, the headless one with the terminal.

#include <functional>
#include <string>
#include <vector>

namespace qrl {

enum class alert_style { warning, critical, question };

// Why a session ended that the user did not end (Sign Out, Exit).
enum class session_end {
  ended_by_service,  // the service expired or ended it
  refused,           // the service refused the stored sign-in
};

class LoginPlatform {
 public:
  virtual ~LoginPlatform() = default;

  // Loads url into the sign-in window. May be called from the application
  // thread; the front end moves the load to its UI thread where it must.
  virtual void show_page(const std::string& url) = 0;
  // A modal alert: heading says in a few words what it is about (a window
  // shows it as its bold primary text), message is the text below it.
  // Returns the position of the pressed button (0 = the first, the
  // default), or -1 when it ended without one.
  virtual int show_alert(alert_style style, const std::string& heading, const std::string& message,
                         const std::vector<std::string>& buttons) = 0;
  // Shows message and the banner text (critical style, "OK" and "Cancel");
  // true exactly when the user accepts with "OK".
  virtual bool show_banner(const std::string& message, const std::string& banner) = 0;
  // Opens url in the user's browser; failures are the front end's to report.
  virtual void open_url(const std::string& url) = 0;
  virtual void close_window() = 0;
  // Rebuilds the menu after the signed-in state changed. Like show_page, may
  // be called from the application thread.
  virtual void update_menu() = 0;
  // The user ended the agent from a message of the application (Cancel in
  // the start-up summary): the front end ends it as its own Exit does, with
  // status 0. May be called from the application thread.
  virtual void quit() {}
  // Runs job on a background thread and returns at once. The front end
  // keeps the thread joinable until it ends itself.
  virtual void run_in_background(std::function<void()> job) = 0;
  // The session ended without the user asking (the state is already signed
  // out, the login page shown). Called once per end, from the application
  // thread or the sign-in logic's thread.
  virtual void session_ended(session_end reason) { (void)reason; }
};

}  // namespace qrl
