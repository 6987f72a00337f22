// The sign-in window as the agent holds it: a proxy for the program
// quorlin-connect-signin, which shows the window. The program starts when
// the window is presented and ends when it is hidden or goes (its socket
// closes), so the agent never maps WebKit and gets its memory back after a
// sign-in. Navigations and the page's sign-in become messages
// (LineChannel.h); the program holds a navigation until the agent answers.

#include "logging/NativeAppLogging.h"
#include "platform/ChildProcess.h"
#include "product/PlatformInfo.h"
#include "shell/desktop/Dialogs.h"
#include "shell/desktop/LineChannel.h"
#include "shell/desktop/SignInWindow.h"

#include <glib.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace qrl::shell::desktop {
namespace {

// Resolved under the application's "bin" folder by start().
constexpr const char* k_program = "quorlin-connect-signin";
// A program that has not ended this long after its socket closed is killed.
constexpr unsigned k_end_grace_seconds = 3;

const char* const k_advice =
    "Open it again with Sign In in the menu of the tray icon, or start Quorlin Connect again. "
    "If it keeps happening, reinstall Quorlin Connect.";

// The frame the program names: "main" only where WebKit says so.
navigation_source source_of(const std::string& frame) {
  // Any other or missing frame name counts as any_frame.
  if (frame == "main") return navigation_source::main_frame;
  if (frame == "new-window") return navigation_source::new_window;
  return navigation_source::any_frame;
}

// Programs started and not yet reaped (UI thread).
std::set<pid_t>& running_programs() {
  static std::set<pid_t> programs;
  return programs;
}

// Child-watch callback, run on the main loop after the child is reaped. Removing the pid here
// keeps kill_if_running from signalling a pid the system may have given to another process.
void on_program_ended(GPid pid, gint status, gpointer) {
  running_programs().erase(pid);
  g_spawn_close_pid(pid);
  if (WIFSIGNALED(status))
    QRL_WARNING("Sign-in window program %d ended by signal %d", int(pid), WTERMSIG(status));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    QRL_WARNING("Sign-in window program %d ended with status %d", int(pid), WEXITSTATUS(status));
  else
    QRL_DEBUG("Sign-in window program %d ended", int(pid));
}

// Timeout set by stop(). It fires once (G_SOURCE_REMOVE) and kills only a pid not yet reaped.
gboolean kill_if_running(gpointer data) {
  const pid_t pid = pid_t(GPOINTER_TO_INT(data));
  if (running_programs().count(pid)) {
    QRL_WARNING("Sign-in window program %d did not end within %u s; stopping it", int(pid),
                k_end_grace_seconds);
    kill(pid, SIGKILL);
  }
  return G_SOURCE_REMOVE;
}

// Keeps the window's state (title, address, page settings) while no program runs and replays it in
// start(), so present may come before or after load. While _channel is null, every "do" message is
// skipped. _visible is set only by present and cleared by forget_program.
class SignInProcess : public SignInWindow {
 public:
  SignInProcess(navigation_handler navigate, close_handler close, failure_handler failed,
                PageTrust trust, WindowIdentity identity)
      : _navigate(std::move(navigate)),
        _close(std::move(close)),
        _failed(std::move(failed)),
        _trust(std::move(trust)),
        _identity(std::move(identity)) {}
  ~SignInProcess() override { stop(); }

  // Stored so start() can send it to a program started later.
  void set_title(const std::string& title) override {
    _title = title;
    if (!_channel) return;
    Poco::JSON::Object set = message("do", "title");
    set.set("text", title);
    _channel->send(set);
  }
  // Only stored; it reaches the program with the next load message.
  void set_login_page(const LoginPageSettings& settings) override { _page = settings; }
  void show_error(const std::string& text) override {
    if (!_channel) return;
    Poco::JSON::Object error = message("do", "error");
    error.set("text", text);
    _channel->send(error);
  }
  void load(const std::string& url) override {
    _url = url;
    // An empty address is stored but not sent.
    if (_channel && !url.empty()) _channel->send(load_message());
  }
  void set_working(bool working) override {
    if (!_channel) return;
    Poco::JSON::Object set = message("do", "working");
    set.set("on", working);
    _channel->send(set);
  }
  void present() override {
    // When start fails it has already reported through _failed.
    if (!_channel && !start()) return;
    _channel->send(message("do", "present"));
    _visible = true;
  }
  bool show_dialog(const DialogRequest& request, std::function<void(int)> done) override {
    if (!_channel || !_visible) return false;
    // Ids start at 1, so an answer without an id (read as 0) never matches. Example: the first
    // dialog gets id 1, and a "dialog-answer" carrying id 1 calls its done and removes it.
    const Poco::Int64 id = ++_last_dialog;
    Poco::JSON::Object show = message("do", "dialog");
    show.set("id", id);
    show.set("dialog", dialog_message(request));
    if (!_channel->send(show)) return false;
    // Stored only after a successful send, so only dialogs the program received wait for an
    // answer.
    _dialogs[id] = {request, std::move(done)};
    return true;
  }
  void hide() override { stop(); }
  bool visible() const override { return _visible; }
  unsigned long native_id() const override { return _visible ? _window_id : 0; }

 private:
  Poco::JSON::Object load_message() const {
    Poco::JSON::Object load = message("do", "load");
    load.set("url", _url);
    Poco::JSON::Object::Ptr page = new Poco::JSON::Object;
    page->set("user", _page.user);
    page->set("forgot_username", _page.forgot_username);
    page->set("forgot_password", _page.forgot_password);
    load.set("page", page);
    return load;
  }

  bool start() {
    const std::string program = application_file("bin", k_program);
    int ends[2];
    // Both ends are close-on-exec; ends[1] is handed to start_child as the child's stdin_fd.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      const std::string reason = std::strerror(errno);
      QRL_ERROR("Sign-in window: no socket: %s", reason.c_str());
      _failed("The sign-in window could not be opened: " + reason + ". " + k_advice);
      return false;
    }
    platform::child_program child;
    child.argv = {program};
    if (!_trust.verify_peer) child.argv.push_back("--no-verify-peer");
    if (!_trust.ca_file.empty()) child.argv.push_back("--ca-file=" + _trust.ca_file);
    if (!_identity.app_id.empty()) child.argv.push_back("--app-id=" + _identity.app_id);
    if (!_identity.icon_file.empty()) child.argv.push_back("--icon=" + _identity.icon_file);
    child.stdin_fd = ends[1];
    child.stdout_to_null = true;
    std::string failure;
    const pid_t pid = platform::start_child(child, failure);
    // The agent's copy of the child's end is closed in either case; otherwise the agent would
    // never see the socket end when the program exits.
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      QRL_ERROR("Sign-in window program %s could not be started: %s", program.c_str(),
                failure.c_str());
      _failed("The sign-in window could not be opened: " + program + ": " + failure + ". " +
              k_advice);
      return false;
    }
    QRL_INFO("Sign-in window program %d started", int(pid));
    _pid = pid;
    // Recorded before the watch is added, so on_program_ended always finds it to remove.
    running_programs().insert(pid);
    // The GLib child watch reaps the program; no data is passed.
    g_child_watch_add(pid, on_program_ended, nullptr);
    // The handlers capture this; the channel is owned here and destroyed by stop() or
    // forget_program().
    _channel = std::make_unique<LineChannel>(
        ends[0], [this](const Poco::JSON::Object& message) { told(message); }, [this] { ended(); },
        [](size_t bytes) {
          QRL_WARNING("Sign-in window: a message of %zu bytes was dropped (at most %zu are read)",
                      bytes, LineChannel::max_line);
        });
    // Replays the state set while no program ran: the title first, then the page.
    if (!_title.empty()) set_title(_title);
    if (!_url.empty()) _channel->send(load_message());
    return true;
  }

  // Closing the socket ends the program; one that does not is killed.
  void stop() {
    if (!_channel) return;
    // Destroying the channel closes the socket without calling ended(), so a hide is not reported
    // as a failure.
    _channel.reset();
    // The pid travels as the data pointer; the program gets k_end_grace_seconds to exit on its
    // own.
    g_timeout_add_seconds(k_end_grace_seconds, kill_if_running, GINT_TO_POINTER(int(_pid)));
    forget_program();
  }

  void forget_program() {
    // When reached from ended(), this destroys the channel inside its own end handler, which
    // LineChannel allows for that handler.
    _channel.reset();
    _visible = false;
    _window_id = 0;
    // A dialog the window showed is not lost with it: the agent shows it.
    std::map<Poco::Int64, ForwardedDialog> dialogs;
    // Swapped out first, so this object's map is already empty while the dialogs are shown again.
    dialogs.swap(_dialogs);
    // Each pending done moves to a dialog the agent draws itself, so it is still answered once.
    for (auto& [id, dialog] : dialogs) desktop::show_dialog(dialog.request, std::move(dialog.done));
  }

  // The program went without being asked to: crashed, killed, or it could
  // not open the display.
  void ended() {
    // Reached only through the channel's end handler; stop() resets the channel without calling
    // it.
    QRL_ERROR("Sign-in window program %d stopped unexpectedly", int(_pid));
    forget_program();
    _failed(std::string("The sign-in window stopped unexpectedly. ") + k_advice);
  }

  void told(const Poco::JSON::Object& message) {
    const std::string event = message.optValue<std::string>("event", "");
    if (event == "navigate") {
      // Held by the program until answered; id 0: a load it stopped itself.
      const Poco::Int64 id = message.optValue<Poco::Int64>("id", 0);
      // Empty SignInFields: a navigation carries no typed values.
      const bool allow = _navigate(message.optValue<std::string>("url", ""),
                                   source_of(message.optValue<std::string>("frame", "")), {});
      // The handler may have hidden the window.
      if (!_channel || id == 0) return;
      Poco::JSON::Object decide = desktop::message("do", "decide");
      decide.set("id", id);
      decide.set("allow", allow);
      _channel->send(decide);
    } else if (event == "address" || event == "sign_in") {
      const std::string url = message.optValue<std::string>("url", "");
      const SignInFields fields{message.optValue<std::string>("user", ""),
                                message.optValue<std::string>("password", "")};
      // Only sign_in passes the typed user name and password; address passes empty fields. A false
      // result for an address with a fragment asks the program to drop the fragment.
      const bool stays = _navigate(url, navigation_source::main_frame,
                                   event == "sign_in" ? fields : SignInFields{});
      if (!stays && _channel && url.find('#') != std::string::npos)
        _channel->send(desktop::message("do", "drop-fragment"));
    } else if (event == "dialog-answer") {
      const auto found = _dialogs.find(message.optValue<Poco::Int64>("id", 0));
      if (found == _dialogs.end()) return;
      // Moved out and erased before the call, so done may change windows freely, and a repeated
      // answer with the same id finds nothing.
      const std::function<void(int)> done = std::move(found->second.done);
      _dialogs.erase(found);
      // A missing answer counts as answer_cancel.
      done(message.optValue<int>("answer", answer_cancel));
    } else if (event == "shown") {
      // Reported by the program; native_id returns it only while the window is visible.
      _window_id = message.optValue<Poco::UInt64>("window", 0);
    } else if (event == "loaded") {
      QRL_DEBUG("Sign-in window: page loaded");
    } else if (event == "close") {
      // The close handler decides what happens; the program is not stopped here.
      _close();
    }
  }

  navigation_handler _navigate;
  close_handler _close;
  failure_handler _failed;
  PageTrust _trust;
  WindowIdentity _identity;
  LoginPageSettings _page;
  std::string _title, _url;
  std::unique_ptr<LineChannel> _channel;
  pid_t _pid = -1;
  bool _visible = false;
  unsigned long _window_id = 0;
  // A dialog sent to the program and still waiting for its answer.
  struct ForwardedDialog {
    DialogRequest request;
    std::function<void(int)> done;
  };
  // Only ever increases, so each dialog sent gets a fresh id.
  Poco::Int64 _last_dialog = 0;
  std::map<Poco::Int64, ForwardedDialog> _dialogs;
};

}  // namespace

// Nothing starts here; the program is started by the first present.
std::unique_ptr<SignInWindow> make_web_sign_in_window(SignInWindow::navigation_handler navigate,
                                                      SignInWindow::close_handler close,
                                                      SignInWindow::failure_handler failed,
                                                      PageTrust trust, WindowIdentity identity) {
  return std::make_unique<SignInProcess>(std::move(navigate), std::move(close), std::move(failed),
                                         std::move(trust), std::move(identity));
}

}  // namespace qrl::shell::desktop
