#pragma once

// What a front end gives the sign-in logic (WebEventListener): the sign-in
// window with its login page, alerts, the compliance banner, the browser,
// the menu and a background thread. The desktop front end implements it
// with a window and a web view, the headless one with the terminal.

#include <functional>
#include <string>
#include <vector>

namespace qrl {

enum class alert_style { warning, critical };

class LoginPlatform {
 public:
  virtual ~LoginPlatform() = default;

  // Loads url into the sign-in window. May be called from the application
  // thread; the front end moves the load to its UI thread where it must.
  virtual void show_page(const std::string& url) = 0;
  // The text result of a script expression evaluated in the page, e.g.
  // "document.getElementById('txtUserName').value"; empty when none.
  virtual std::string evaluate_script(const std::string& expression) = 0;
  // A modal alert; returns the position of the pressed button (0 = the
  // first), or -1 when it ended without one.
  virtual int show_alert(alert_style style, const std::string& message,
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
  // Runs job on a background thread and returns at once. The front end
  // keeps the thread joinable until it ends itself.
  virtual void run_in_background(std::function<void()> job) = 0;
};

}  // namespace qrl
