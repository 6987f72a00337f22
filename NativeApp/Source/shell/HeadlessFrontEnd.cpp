#include "shell/HeadlessFrontEnd.h"

#include "app/NativeAppConfig.h"
#include "app/imessage.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"
#include "shell/AgentControl.h"
#include "shell/AgentStatus.h"
#include "shell/InstanceLock.h"
#include "shell/Terminal.h"
#include "shell/ThreadList.h"
#include "shell/UrlOpener.h"
#include "shell/Wakeup.h"
#include "signin/LoginPlatform.h"
#include "signin/WebEventListener.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <unistd.h>
#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qrl::shell {
namespace {

// The service's texts use "\r\n"; a terminal wants "\n". Any other control
// character in them (an escape sequence that would rewrite the screen, a lone
// carriage return that would overwrite a line) is dropped.
std::string terminal_text(const std::string& text) {
  return without_control_characters(text);
}

std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels) text += (text.empty() ? "" : ", ") + label;
  return text;
}

// The position of the label the user typed (its name in any letter case, or
// its number from 1), -1 when the question ended without one.
int choose(Terminal& terminal, const std::vector<std::string>& labels, bool wait_for_terminal,
           int timeout_ms) {
  const std::string prompt = "Answer " + joined(labels) + ": ";
  while (true) {
    std::string answer;
    const Terminal::result result = wait_for_terminal
                                        ? terminal.ask(prompt, true, answer, timeout_ms)
                                        : terminal.try_ask(prompt, true, answer, timeout_ms);
    if (result != Terminal::answered) return -1;
    answer = Poco::trim(answer);
    for (size_t i = 0; i < labels.size(); ++i)
      if (Poco::icompare(answer, labels[i]) == 0 || answer == std::to_string(i + 1))
        return static_cast<int>(i);
  }
}

class HeadlessPlatform : public LoginPlatform {
 public:
  HeadlessPlatform(Terminal& terminal, const Wakeup& wakeup, const Agent& agent)
      : _terminal(terminal), _wakeup(wakeup), _agent(agent) {}

  int run(WebEventListener& listener, const std::string& transfer_url);

  void show_page(const std::string&) override { _wakeup.notify(); }
  int show_alert(alert_style style, const std::string& heading, const std::string& message,
                 const std::vector<std::string>& buttons) override;
  bool show_banner(const std::string& message, const std::string& banner) override;
  void open_url(const std::string& url) override;
  // Called on each accepted sign-in or reconnect, on this thread.
  void close_window() override;
  void update_menu() override { _wakeup.notify(); }
  void run_in_background(std::function<void()> job) override { _threads.start(std::move(job)); }

  // A sign-out asked over the control socket (another thread): carried out
  // by the loop of run, which is waiting while signed in; the answer once done.
  std::string sign_out_remotely(WebEventListener& listener);

 private:
  Terminal::result ask_and_sign_in(WebEventListener& listener);
  void carry_out_remote_sign_out(WebEventListener& listener);

  std::mutex _remote_lock;
  std::shared_ptr<std::promise<std::string>> _remote_sign_out;

  Terminal& _terminal;
  const Wakeup& _wakeup;
  const Agent& _agent;
  std::string _signing_in_as;  // the user of the sign-in under way, when known
  bool _announced = false;     // "Signed in" printed, the end not yet
  bool _said_waiting = false;  // the wait for the service announced
  UrlOpener _opener;
  ThreadList _threads;
};

// The terminal says the message alone: the heading is a window's.
int HeadlessPlatform::show_alert(alert_style, const std::string&, const std::string& message,
                                 const std::vector<std::string>& buttons) {
  std::cerr << terminal_text(message) << std::endl;
  if (buttons.size() < 2) return buttons.empty() ? -1 : 0;
  return _terminal.is_terminal() ? choose(_terminal, buttons, true, -1) : -1;
}

bool HeadlessPlatform::show_banner(const std::string& message, const std::string& banner) {
  std::cout << terminal_text(message) << "\n\n" << terminal_text(banner) << "\n" << std::endl;
  if (!_terminal.is_terminal()) {
    std::cerr << "The terms count as refused: standard input is not a terminal." << std::endl;
    return false;
  }
  std::string answer;
  if (_terminal.ask("Accept these terms? Type y to accept: ", true, answer) != Terminal::answered)
    return false;
  answer = Poco::toLower(Poco::trim(answer));
  return answer == "y" || answer == "yes";
}

void HeadlessPlatform::open_url(const std::string& url) {
  if (!_opener.open(url, _agent.options().shell.open_url_command))
    std::cerr << "The browser could not be opened; the page is " << terminal_text(url) << std::endl;
}

// Announced here rather than when the loop next looks: by then a session
// that ended at once may already have signed the user out again.
void HeadlessPlatform::close_window() {
  std::cout << (_signing_in_as.empty() ? std::string("Signed in.")
                                       : "Signed in as " + terminal_text(_signing_in_as) + ".")
            << std::endl;
  if (_terminal.is_terminal()) std::cout << "Press Ctrl+C to quit." << std::endl;
  _announced = true;
}

Terminal::result HeadlessPlatform::ask_and_sign_in(WebEventListener& listener) {
  SignInFields fields;
  Terminal::result result = _terminal.ask("User name: ", true, fields.user_name);
  if (result == Terminal::answered) result = _terminal.ask("Password: ", false, fields.password);
  if (result == Terminal::answered) {
    _signing_in_as = Poco::trim(fields.user_name);
    listener.tryLogin(fields);
  }
  return result;
}

int HeadlessPlatform::run(WebEventListener& listener, const std::string& transfer_url) {
  // No credentials asked, nothing retried: no sign-in can work until the
  // configuration names the service.
  const std::string unconfigured = listener.unconfigured_text();
  if (!unconfigured.empty()) {
    std::cerr << terminal_text(unconfigured) << std::endl;
    return exit_not_signed_in;
  }
  if (transfer_url.empty()) {
    _signing_in_as = shown_user_name(listener.authorizer()->user_name());
    listener.navigate();
  } else {
    listener.decidePolicyForNavigationAction(transfer_url, navigation_source::handed_over);
  }
  while (true) {
    _wakeup.drain();
    if (QuitSignals::quit_requested()) return exit_ok;
    carry_out_remote_sign_out(listener);
    if (listener.isAuthorized()) {
      _said_waiting = false;
      _wakeup.wait();
      continue;
    }
    // No password is asked while a stored sign-in waits for the service: a
    // user service whose input is closed must not end here.
    if (listener.state() == sign_in_state::waiting_for_service) {
      if (!std::exchange(_said_waiting, true))
        std::cerr << "The service cannot be reached; the stored sign-in is kept and tried again "
                     "until it answers (Ctrl+C quits)."
                  << std::endl;
      _wakeup.wait();
      continue;
    }
    if (_announced) {
      std::cout << "The session with the service has ended." << std::endl;
      _terminal.discard_typed_ahead();
    }
    _announced = false;
    if (ask_and_sign_in(listener) == Terminal::end_of_input) {
      std::cerr << "Standard input has ended: not signed in." << std::endl;
      return exit_not_signed_in;
    }
  }
}

std::string HeadlessPlatform::sign_out_remotely(WebEventListener& listener) {
  if (listener.state() == sign_in_state::signed_out) return "Not signed in: nothing to sign out.\n";
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(_remote_lock);
    _remote_sign_out = promise;
  }
  _wakeup.notify();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return "Quorlin Connect ended before it signed out.\n";
  }
}

void HeadlessPlatform::carry_out_remote_sign_out(WebEventListener& listener) {
  std::shared_ptr<std::promise<std::string>> promise;
  {
    std::lock_guard<std::mutex> lock(_remote_lock);
    promise = std::move(_remote_sign_out);
  }
  if (!promise) return;
  const std::string user = stored_user_name(listener.agent());
  if (listener.state() == sign_in_state::signed_out) {
    promise->set_value("Not signed in: nothing to sign out.\n");
    return;
  }
  listener.tryLogout();
  // The loop goes on to ask for a new sign-in, as after the session ends.
  std::cout << "Signed out on request." << std::endl;
  promise->set_value(user.empty() ? std::string("Signed out.\n") : "Signed out (" + user + ").\n");
}

// What the control socket asks of the headless agent (its own thread).
std::string answer_control(control_request request, HeadlessPlatform& platform, const Agent& agent,
                           WebEventListener& listener) {
  switch (request) {
    case control_request::status: {
      AgentStatus status;
      status.state = listener.state();
      if (status.state != sign_in_state::signed_out) status.user = stored_user_name(agent);
      status.printers = list_printers(status.printers_problem);
      read_scale_and_print(agent, status);
      return status_text(status);
    }
    case control_request::sign_out:
      return platform.sign_out_remotely(listener);
    case control_request::quit:
      // As Ctrl+C or systemd's stop: the loop ends, the tokens stay.
      kill(getpid(), SIGTERM);
      return "Quorlin Connect is quitting.\n";
  }
  return {};
}

// Messages of the application (imessage) on the terminal. Without a
// terminal, or while another question is pending, the default answer.
alert_presenter terminal_presenter(Terminal& terminal) {
  return [&terminal](const std::string& title, const std::string& text, int, int buttons,
                     int default_answer, int timeout_seconds) {
    std::cerr << terminal_text(title) << ": " << terminal_text(text) << std::endl;
    const std::vector<button_choice> choices = button_set(buttons);
    if (choices.size() < 2 || !terminal.is_terminal()) return default_answer;
    std::vector<std::string> labels;
    for (const button_choice& choice : choices) labels.push_back(terminal_text(choice.label));
    const int index =
        choose(terminal, labels, false, timeout_seconds > 0 ? timeout_seconds * 1000 : -1);
    return index < 0 ? default_answer : choices[static_cast<size_t>(index)].answer;
  };
}

int start_failure(const Poco::Exception& e) {
  std::cerr << "Quorlin Connect cannot start: " << e.displayText()
            << "\nReinstall the application or repair its configuration files." << std::endl;
  return exit_not_signed_in;
}

int run_locked(const std::string& program_path, const HeadlessOptions& options) {
  Wakeup wakeup;
  QuitSignals signals(wakeup);
  Terminal terminal(STDIN_FILENO, wakeup, &QuitSignals::quit_requested);
  Agent agent;  // outlives the platform, the listener and the application
  HeadlessPlatform platform(terminal, wakeup, agent);
  set_alert_presenter(terminal_presenter(terminal));
  int status = exit_ok;
  // The terminal belongs to the user: records made while the configuration
  // loads are kept for the log file, which opens before the sign-in so that
  // the sign-in's exchanges are logged there whole.
  keep_early_records();
  {
    MacNativeApp app(agent);  // runs the agent's sessions for the listener
    WebEventListener listener(platform, agent, app);
    try {
      load_application(app, program_path);
      listener.initialize();
      app.set_up_logging();
      if (options.sign_out) {
        listener.tryLogout();
        std::cout << "Signed out." << std::endl;
      } else {
        // Gone before the listener is uninitialized: its answers read it.
        ControlServer control(brand_folder() + control_socket_name, [&](control_request request) {
          return answer_control(request, platform, agent, listener);
        });
        status = platform.run(listener, options.transfer_url);
      }
    } catch (const Poco::Exception& e) {
      status = start_failure(e);
    }
    listener.uninitialize();
  }
  set_alert_presenter(nullptr);
  return status;
}

}  // namespace

int run_headless(const std::string& program_path, const HeadlessOptions& options) {
  set_brand(brand_from_environment());
  InstanceLock lock(brand_folder() + lock_file_name);
  if (!lock.acquired()) {
    if (lock.held_elsewhere()) {
      std::cerr << "Quorlin Connect is already running for this user." << std::endl;
      return exit_already_running;
    }
    std::cerr << "Quorlin Connect cannot start: lock file " << lock.problem() << std::endl;
    return exit_not_signed_in;
  }
  return run_locked(program_path, options);
}

}  // namespace qrl::shell
