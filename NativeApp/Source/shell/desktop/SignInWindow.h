#pragma once

// The sign-in window of the desktop front end, as the sign-in logic needs it:
// it shows the login page, answers script expressions about the page's
// fields, and reports the page's navigations so that the navigation policy
// can act on them. The GTK implementation here (make_plain_sign_in_window)
// draws the page's two fields itself; a web view showing the bundle's login
// page takes its place behind the same interface.
//
// Threads: the UI thread only.

#include <functional>
#include <memory>
#include <string>

namespace qrl::shell::desktop {

class SignInWindow {
 public:
  // Called with every navigation the page asks for; the handler decides
  // elsewhere, so the page never loads it itself.
  using navigation_handler = std::function<void(const std::string& url)>;
  // Called when the user closes the window.
  using close_handler = std::function<void()>;

  virtual ~SignInWindow() = default;

  virtual void set_title(const std::string& title) = 0;
  // Loads url (the login page); fields typed before are cleared.
  virtual void load(const std::string& url) = 0;
  // The result of a script expression such as
  // "document.getElementById('txtUserName').value"; empty when unknown.
  virtual std::string evaluate_script(const std::string& expression) = 0;
  virtual void present() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // The X11 window id for screenshots and tests; 0 when not shown.
  virtual unsigned long native_id() const = 0;
};

std::unique_ptr<SignInWindow> make_plain_sign_in_window(SignInWindow::navigation_handler navigate,
                                                        SignInWindow::close_handler close);

}  // namespace qrl::shell::desktop
