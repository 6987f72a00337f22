#pragma once

// Test doubles for the sign-in controller: a front end that records what the
// controller asks of it and answers as scripted, and an application object
// whose run either returns at once or holds until the running flag drops.

#include "app/MacNativeApp.h"
#include "signin/LoginPlatform.h"
#include "signin/WebEventListener.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrl::testing {

class FakeLoginPlatform : public LoginPlatform {
 public:
  struct alert {
    alert_style style;
    std::string message;
    std::vector<std::string> buttons;
    std::string heading;
  };
  struct banner {
    std::string message;
    std::string text;
  };

  ~FakeLoginPlatform() override;

  // Scripted: the user's answers.
  void set_alert_answer(int answer) { _alert_answer = answer; }
  void set_banner_answer(bool accept) { _accept_banner = accept; }

  // Waits for every background job started so far.
  void join_threads();

  std::vector<alert> alerts() const;
  std::vector<std::string> alert_messages() const;
  std::vector<banner> banners() const;
  std::vector<std::string> pages() const;
  std::vector<std::string> opened() const;
  int closes() const;
  int menu_updates() const;
  size_t threads_started() const;
  void clear_records();

  void show_page(const std::string& url) override;
  int show_alert(alert_style style, const std::string& heading, const std::string& message,
                 const std::vector<std::string>& buttons) override;
  bool show_banner(const std::string& message, const std::string& text) override;
  void open_url(const std::string& url) override;
  void close_window() override;
  void update_menu() override;
  void run_in_background(std::function<void()> job) override;

 private:
  mutable std::mutex _mutex;
  int _alert_answer = 0;
  bool _accept_banner = false;
  std::vector<alert> _alerts;
  std::vector<banner> _banners;
  std::vector<std::string> _pages;
  std::vector<std::string> _opened;
  int _closes = 0;
  int _menu_updates = 0;
  std::vector<std::thread> _threads;
  size_t _threads_started = 0;
};

// The application object of the controller tests: its run counts itself and
// either returns at once (the session ended on its own) or, with hold set,
// returns when the running flag is cleared or the stop flag is set.
class TestNativeApp : public MacNativeApp {
 public:
  using MacNativeApp::MacNativeApp;
  std::atomic<bool> hold{false};
  std::atomic<int> runs{0};

 protected:
  int main(const std::vector<std::string>& args) override;
};

// A sign-in controller as a front end starts one: the test application over
// `agent` readied from the built application folder, then the controller
// over both, initialized. The previous ones, if any, go first.
void start_listener(LoginPlatform& platform, Agent& agent, std::unique_ptr<TestNativeApp>& app,
                    std::unique_ptr<WebEventListener>& listener);

// Changes the service's addresses in `agent`'s options, as a configuration
// that named them would have.
void set_sign_in_addresses(Agent& agent, const std::function<void(SignInOptions&)>& change);

}  // namespace qrl::testing
