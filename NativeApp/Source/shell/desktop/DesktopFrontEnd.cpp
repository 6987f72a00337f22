#include "shell/desktop/DesktopFrontEnd.h"
#include "product/PlatformInfo.h"

#include "app/NativeAppConfig.h"
#include "app/imessage.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "platform/DynamicLibrary.h"
#include "platform/MachineFacts.h"
#include "shell/AgentControl.h"
#include "shell/AgentStatus.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/InstanceLock.h"
#include "shell/ThreadList.h"
#include "shell/UrlOpener.h"
#include "shell/desktop/Autostart.h"
#include "shell/desktop/ControllerThread.h"
#include "shell/desktop/DesktopModule.h"
#include "shell/desktop/Dialogs.h"
#include "shell/desktop/DisplayProbe.h"
#include "shell/desktop/Notices.h"
#include "shell/desktop/SignInWindow.h"
#include "shell/desktop/StatusWindow.h"
#include "shell/desktop/Tray.h"
#include "shell/desktop/UiThread.h"
#include "shell/desktop/Windows.h"
#include "signin/LoginPlatform.h"
#include "signin/WebEventListener.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qrl::shell::desktop {
namespace {

const char* const k_default_title = "Quorlin Connect";
// The action through which a second start hands its transfer URL to the
// running agent (org.gtk.Actions on the session bus, this user's only).
const char* const k_transfer_action = "transfer-auth";
// After the menu opens, the windows' module loads this much later: by then
// the panel has fetched the menu, which the load would hold up.
constexpr guint k_windows_preload_delay_ms = 150;

std::string resources_folder() {
  return Poco::Path(configuration_file()).parent().toString();
}

// The windows module (Windows.h), loaded on the UI thread when a window
// or dialog of the agent is first shown, and kept: GTK cannot be unloaded
// once started.
class WindowsModule {
 public:
  // The windows' icon (SVG), read when the module loads.
  void set_icon(std::string file) { _icon = std::move(file); }
  bool tried() const { return _tried; }
  // The windows, or null when the module cannot load or the display
  // cannot be opened (said once, in the log and on the terminal).
  Windows* windows() {
    if (std::exchange(_tried, true)) return _windows;
    const std::string path = application_file(windows_module_file);
    auto entry = _library->load(path)
                     ? reinterpret_cast<windows_entry_t>(_library->symbol(windows_module_entry))
                     : nullptr;
    if (!entry) {
      QRL_ERROR("the agent's windows cannot be shown: %s", _library->error().c_str());
      std::cerr << "Quorlin Connect cannot show its windows (" << _library->error()
                << "). Reinstall the package quorlin-connect-desktop." << std::endl;
      return nullptr;
    }
    _windows = entry(application_id(brand()).c_str(), _icon.c_str());
    if (!_windows) {
      QRL_ERROR("the agent's windows cannot be shown: the display cannot be opened");
      std::cerr << "Quorlin Connect cannot show its windows: the display cannot be opened."
                << std::endl;
    }
    return _windows;
  }
  std::function<void()> draw_dialog(const DialogRequest& request, std::function<void(int)> done) {
    Windows* shown = windows();
    return shown ? shown->show_dialog(request, std::move(done)) : std::function<void()>();
  }

 private:
  // Never unloaded (see above): the loader's handle is left to the process.
  platform::DynamicLibrary* _library = new platform::DynamicLibrary;
  bool _tried = false;
  Windows* _windows = nullptr;
  std::string _icon;
};

class DesktopAgent;

// What the sign-in logic asks of the desktop. Called on the controller
// thread (show_page and update_menu also on the application thread); every
// touch of GTK is posted to the UI thread.
class DesktopPlatform : public LoginPlatform {
 public:
  explicit DesktopPlatform(DesktopAgent& agent) : _agent(agent) {}

  void show_page(const std::string& url) override;
  int show_alert(alert_style style, const std::string& heading, const std::string& message,
                 const std::vector<std::string>& buttons) override;
  bool show_banner(const std::string& message, const std::string& banner) override;
  void open_url(const std::string& url) override;
  void close_window() override;
  void update_menu() override;
  void session_ended(session_end reason) override;
  void quit() override;
  void run_in_background(std::function<void()> job) override { _threads.start(std::move(job)); }
  void join_threads() { _threads.join_all(); }
  // Opens a folder of this computer the way open_url opens a page (the
  // controller thread, as open_url).
  void open_folder(const std::string& folder);

 private:
  DesktopAgent& _agent;
  UrlOpener _opener;
  ThreadList _threads;
};

// The application delegate: owns the window, the tray and the controller.
class DesktopAgent {
 public:
  DesktopAgent(GApplication* application, WindowsModule& windows, std::string program_path,
               std::string transfer_url)
      : _application(application),
        _windows(windows),
        _program_path(std::move(program_path)),
        _transfer_url(std::move(transfer_url)),
        _platform(*this),
        _app(_agent),
        _listener(_platform, _agent, _app) {}
  ~DesktopAgent() {
    *_alive = false;
    set_dialog_forwarder(nullptr);
    _controller.stop();
    _platform.join_threads();
  }

  void start();
  void reopen();
  // A request of the control socket (its own thread): the text to print.
  std::string control(control_request request);
  void show_status();
  void sign_out_without_asking(std::function<void(std::string)> done);
  void transfer_sign_in(const std::string& url);
  void request_exit();
  int status() const { return _status; }

  // UI thread.
  void page_loaded(const std::string& url);
  void signed_in();
  void rebuild_menu();
  void session_ended(session_end reason);
  void show_ui();
  bool exiting() const { return _exiting; }
  void show_page_error(const std::string& text) {
    if (_window) _window->show_error(text);
  }
  // Neither signed in nor waiting for the service with a stored sign-in: the
  // sign-in window is the way in.
  bool signed_out() const { return _listener.state() == sign_in_state::signed_out; }
  const std::string& title() const { return _title; }
  AgentOptions options() const { return _agent.options(); }

 private:
  struct Names {
    std::string title, launch_name, brand_name;
    PageTrust trust;
    bool forgot_username = false, forgot_password = false;  // their pages are configured
  };
  void initialize();  // controller thread
  void launched(const Names& names);
  void start_failed(const std::string& reason);
  void chosen(menu_action action);
  void launch_quorlin();
  bool page_navigation(const std::string& url, navigation_source source,
                       const SignInFields& fields);
  void window_closed();
  void window_failed(const std::string& message);
  void host_changed(bool available);
  void menu_opening();
  void notify_running();
  void watch_connection();
  void notice_action(const std::string& key);
  void finish();

  GApplication* _application;
  WindowsModule& _windows;
  std::string _program_path;
  std::string _transfer_url;
  DesktopPlatform _platform;
  Agent _agent;       // outlives the listener and the application
  MacNativeApp _app;  // runs the agent's sessions for the listener
  WebEventListener _listener;
  ControllerThread _controller;
  SignInWindow& window();
  void hide_window() {
    if (_window) _window->hide();
  }

  // Made when first shown and dropped after a sign-in: signed in, the agent
  // holds no web view, no web process and no theme or font.
  std::unique_ptr<SignInWindow> _window;
  bool _signing_in = false;      // a sign-in of the page is under way
  unsigned _sign_in_number = 0;  // counts the sign-ins the page cancelled
  bool _forgot_username = false, _forgot_password = false;
  std::string _icon_file;
  LoginPageSettings login_page_settings() const {
    return {_listener.last_user_name(), _forgot_username, _forgot_password};
  }
  PageTrust _page_trust;
  std::string _page;  // the page the window shows
  std::unique_ptr<Tray> _tray;
  std::string _brand_name = "Quorlin";  // "Resources.Brand_Name": the icons
  std::unique_ptr<Notices> _notices;
  std::unique_ptr<StatusWindow> _status_window;  // made when first shown
  guint _connection_watch = 0;
  guint _preload = 0;  // the windows' module to load soon
  // Since when the session has been down, or the stored sign-in waiting,
  // as last seen; one notice per outage.
  std::optional<std::chrono::steady_clock::time_point> _waiting_since;
  // When the outage last noticed began: a session back for a moment between
  // two outages makes the second one a new event.
  std::optional<std::chrono::steady_clock::time_point> _noticed_outage;
  std::chrono::seconds _outage_notice_after{60};
  // Posted jobs that outlive the agent find it gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Set with _exiting; read by the control socket's thread, which then
  // waits for the UI thread no more.
  std::atomic<bool> _closing{false};
  template <typename Result>
  std::optional<Result> unless_closing(std::future<Result>& answer);
  std::string _title = k_default_title;
  std::string _launch_name = "Quorlin";
  bool _ready = false;  // the tray is up: the listener is initialized
  // Second starts that came before it was: carried out once it is.
  bool _reopen_pending = false;
  std::string _transfer_pending;
  bool _exiting = false;  // Exit chosen or a quit signal: no new work
  int _status = exit_ok;
};

void DesktopPlatform::show_page(const std::string& url) {
  post_to_ui([this, url] { _agent.page_loaded(url); });
}

int DesktopPlatform::show_alert(alert_style style, const std::string& heading,
                                const std::string& message,
                                const std::vector<std::string>& buttons) {
  // A refusal is said on the login page too, near the form.
  if (style == alert_style::critical)
    post_to_ui([this, message] { _agent.show_page_error(message); });
  DialogRequest request;
  request.title = heading;
  request.text = message;
  request.icon = style == alert_style::critical   ? icon_stop
                 : style == alert_style::question ? icon_question
                                                  : icon_caution;
  for (size_t i = 0; i < buttons.size(); ++i)
    request.buttons.push_back({buttons[i], static_cast<int>(i) + 1});
  request.dismissed = 0;
  const int answer = await_on_ui<int>([this, request](std::function<void(int)> done) mutable {
    request.window_title = _agent.title();
    show_dialog(request, std::move(done));
  });
  return answer - 1;
}

bool DesktopPlatform::show_banner(const std::string& message, const std::string& banner) {
  return await_on_ui<bool>([this, message, banner](std::function<void(bool)> done) {
    show_banner_dialog(_agent.title(), "Terms of access", message, banner, std::move(done));
  });
}

void DesktopPlatform::open_url(const std::string& url) {
  if (_opener.open(url, _agent.options().shell.open_url_command)) return;
  DialogRequest request{"The page was not opened",
                        "The browser could not be opened. The page is " + url, icon_caution,
                        button_set(buttons_ok)};
  request.address = url;
  post_to_ui([this, request]() mutable {
    request.window_title = _agent.title();
    show_dialog(request, [](int) {});
  });
}

void DesktopPlatform::close_window() {
  post_to_ui([this] { _agent.signed_in(); });
}

void DesktopPlatform::update_menu() {
  post_to_ui([this] { _agent.rebuild_menu(); });
}

void DesktopPlatform::open_folder(const std::string& folder) {
  if (_opener.open(Poco::URI(Poco::Path(folder)).toString(),
                   _agent.options().shell.open_url_command))
    return;
  DialogRequest request{"The folder was not opened",
                        "The file manager could not be opened. The folder is " + folder,
                        icon_caution, button_set(buttons_ok)};
  post_to_ui([this, request]() mutable {
    request.window_title = _agent.title();
    show_dialog(request, [](int) {});
  });
}

void DesktopPlatform::session_ended(session_end reason) {
  post_to_ui([this, reason] { _agent.session_ended(reason); });
}

void DesktopPlatform::quit() {
  post_to_ui([this] { _agent.request_exit(); });
}

void DesktopAgent::start() {
  // While the sign-in window shows, its dialogs (and any other) show above
  // it, in its program.
  set_dialog_forwarder([this](const DialogRequest& request, std::function<void(int)> done) {
    return _window && _window->visible() && _window->show_dialog(request, std::move(done));
  });
  _controller.post([this] { initialize(); });
}

SignInWindow& DesktopAgent::window() {
  if (!_window) {
    _window = make_web_sign_in_window(
        [this](const std::string& url, navigation_source source, const SignInFields& fields) {
          return page_navigation(url, source, fields);
        },
        [this] { window_closed(); }, [this](const std::string& message) { window_failed(message); },
        _page_trust, {application_id(brand()), _icon_file});
    _window->set_title(_title);
    _window->set_login_page(login_page_settings());
    _window->load(_page);
  }
  return *_window;
}

// Loading the configuration, reading the settings file and the first
// reconnect (an HTTPS request) all happen here, off the UI thread.
void DesktopAgent::initialize() {
  // Records made while the configuration loads are kept for the log file,
  // which opens before the first reconnect or sign-in so that their
  // exchanges are logged there whole.
  keep_early_records();
  try {
    load_application(_app, _program_path);
    _listener.initialize();
    _app.set_up_logging();
  } catch (const Poco::Exception& e) {
    post_to_ui([this, reason = e.displayText()] { start_failed(reason); });
    return;
  }
  const AgentOptions options = _agent.options();
  const auto configured = [](const std::string& url) { return is_web_url(Poco::trim(url)); };
  Names names{application_name(),
              options.shell.launch_name.empty() ? brand_display_name() : options.shell.launch_name,
              options.shell.brand_name,
              {app_config().getBool("connection.verify_peer", true),
               app_config().getString("connection.ca_file", "")},
              configured(options.sign_in.forgot_username_url),
              configured(options.sign_in.forgot_password_url)};
  const brand_t named =
      Poco::icompare(names.brand_name, "quorlin") == 0 ? brand_quorlin : brand_belvane;
  if (named != brand())
    QRL_WARNING("Resources.Brand_Name \"%s\" names another brand than BRAND; the brand stays %s",
                names.brand_name.c_str(), brand_display_name().c_str());
  if (options.shell.autostart)
    update_login_items(application_id(brand()), platform::executable_path(), brand_display_name(),
                       names.title, resources_folder() + tray_icon_name(names.brand_name) + ".svg");
  post_to_ui([this, names] { launched(names); });
  if (_transfer_url.empty())
    _listener.navigate();
  else
    _listener.decidePolicyForNavigationAction(_transfer_url, navigation_source::handed_over);
  post_to_ui([this] {
    if (signed_out()) show_ui();
  });
}

void DesktopAgent::launched(const Names& names) {
  if (_exiting) return;
  _title = names.title;
  _launch_name = names.launch_name;
  _page_trust = names.trust;
  _forgot_username = names.forgot_username;
  _forgot_password = names.forgot_password;
  // The menu entry's icon, on this program's windows and dialogs too.
  _icon_file = resources_folder() + tray_icon_name(names.brand_name) + ".svg";
  _windows.set_icon(_icon_file);
  if (_window) _window->set_title(_title);
  Tray::Handlers handlers;
  handlers.chosen = [this](menu_action action) { chosen(action); };
  handlers.host_changed = [this](bool available) { host_changed(available); };
  handlers.menu_opening = [this] { menu_opening(); };
  _brand_name = names.brand_name;
  _tray = std::make_unique<Tray>(g_application_get_dbus_connection(_application), "quorlin-connect",
                                 resources_folder() + tray_icon_folder,
                                 tray_state_icon_name(_brand_name, sign_in_state::signed_out),
                                 _title, std::move(handlers));
  _notices = std::make_unique<Notices>(g_application_get_dbus_connection(_application), _title,
                                       resources_folder() + tray_icon_name(_brand_name) + ".svg",
                                       [this](const std::string& key) { notice_action(key); });
  _outage_notice_after = std::chrono::seconds(_agent.options().shell.outage_notice_seconds);
  watch_connection();
  _ready = true;
  rebuild_menu();
  if (std::exchange(_reopen_pending, false)) reopen();
  if (!_transfer_pending.empty()) transfer_sign_in(std::exchange(_transfer_pending, {}));
}

void DesktopAgent::start_failed(const std::string& reason) {
  std::cerr << "Quorlin Connect cannot start: " << reason
            << "\nReinstall the application or repair its configuration files." << std::endl;
  DialogRequest request{k_default_title,
                        "Quorlin Connect cannot start: " + reason +
                            "\n\nReinstall the application or repair its configuration files.",
                        icon_stop, button_set(buttons_ok)};
  request.window_title = k_default_title;
  show_dialog(request, [this](int) {
    _status = exit_not_signed_in;
    request_exit();
  });
}

void DesktopAgent::page_loaded(const std::string& url) {
  if (_exiting) return;
  _page = url;
  if (_window) {
    _window->set_login_page(login_page_settings());
    _window->load(url);
  }
  if (_tray && !_tray->host_available()) show_ui();
}

void DesktopAgent::signed_in() {
  if (_exiting) return;
  // Gone rather than hidden: the web process ends with it.
  _window.reset();
  rebuild_menu();
  if (_tray && _tray->host_known() && !_tray->host_available()) notify_running();
}

void DesktopAgent::rebuild_menu() {
  if (!_ready || _exiting) return;
  const sign_in_state state = _listener.state();
  const std::string user = state == sign_in_state::signed_out ? "" : stored_user_name(_agent);
  const std::string words = state_text(state, user);
  _tray->set_menu(tray_menu(_launch_name, state, user, _title));
  _tray->set_state(tray_state_icon_name(_brand_name, state), words, _title + ": " + words);
  if (_status_window) _status_window->set_session(state, user);
}

// The session ended without the user: the menu already says so, and a
// notice tells the user, who may sign in again from it. Without a
// notification server the sign-in window comes up instead.
void DesktopAgent::session_ended(session_end reason) {
  if (_exiting || !_ready) return;
  const std::string body =
      reason == session_end::refused
          ? "The service no longer accepts the stored sign-in. Labels will not print until you "
            "sign in again."
          : "The service ended the session. Labels will not print until you sign in again.";
  QRL_NOTICE("Session ended without the user: %s", body.c_str());
  _notices->send("You have been signed out of " + _title, body, "sign-in", "Sign In",
                 [this, alive = _alive] {
                   if (*alive) show_ui();
                 });
}

// A session that stays down (or a stored sign-in the service does not
// answer) for longer than shell.outage_notice_seconds gets one notice per
// outage: labels do not print meanwhile, though the agent looks signed in.
void DesktopAgent::watch_connection() {
  _connection_watch = g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        auto* agent = static_cast<DesktopAgent*>(data);
        if (agent->_exiting) {
          agent->_connection_watch = 0;
          return G_SOURCE_REMOVE;
        }
        const sign_in_state state = agent->_listener.state();
        std::optional<std::chrono::steady_clock::time_point> since;
        if (state == sign_in_state::signed_in)
          since = agent->_agent.without_session_since();
        else if (state == sign_in_state::waiting_for_service)
          since = agent->_waiting_since ? agent->_waiting_since : std::chrono::steady_clock::now();
        agent->_waiting_since = state == sign_in_state::waiting_for_service ? since : std::nullopt;
        if (!since || since == agent->_noticed_outage ||
            std::chrono::steady_clock::now() - *since < agent->_outage_notice_after)
          return G_SOURCE_CONTINUE;
        agent->_noticed_outage = since;
        QRL_WARNING("No session with the service for %lld s",
                    static_cast<long long>(agent->_outage_notice_after.count()));
        agent->_notices->send(
            agent->_title + " cannot reach the service",
            "Labels will not print until the connection is back; it keeps trying.", "status",
            "Status\u2026", [] {
              // No server: the log says it; no window is forced on the user
              // for a link that may come back by itself.
            });
        return G_SOURCE_CONTINUE;
      },
      this);
}

void DesktopAgent::notice_action(const std::string& key) {
  if (_exiting) return;
  if (key == "sign-in" && signed_out())
    show_ui();
  else
    show_status();
}

void DesktopAgent::show_status() {
  if (_exiting || !_ready) return;
  if (!_status_window) {
    StatusWindow::Handlers handlers;
    handlers.open_log_folder = [this] {
      _controller.post([this] { _platform.open_folder(log_folder()); });
    };
    handlers.sign_in = [this] { show_ui(); };
    handlers.sign_out = [this] { chosen(menu_action::sign_out); };
    handlers.quit = [this] { request_exit(); };
    handlers.read_live = [this](AgentStatus& status) { read_scale_and_print(_agent, status); };
    Windows* windows = _windows.windows();
    if (!windows) return;
    _status_window = windows->make_status_window(_title, std::move(handlers));
    const sign_in_state state = _listener.state();
    _status_window->set_session(state,
                                state == sign_in_state::signed_out ? "" : stored_user_name(_agent));
  }
  _status_window->present();
}

// The command line's sign-out: no question, the user asked for it there.
void DesktopAgent::sign_out_without_asking(std::function<void(std::string)> done) {
  if (_exiting) {
    done("Quorlin Connect is quitting; the stored sign-in stays.\n");
    return;
  }
  _controller.post([this, done = std::move(done)] {
    if (_listener.state() == sign_in_state::signed_out) {
      done("Not signed in: nothing to sign out.\n");
      return;
    }
    const std::string user = stored_user_name(_agent);
    _listener.tryLogout();
    post_to_ui([this] {
      rebuild_menu();
      if (_tray && !_tray->host_available()) show_ui();
    });
    done(user.empty() ? std::string("Signed out.\n") : "Signed out (" + user + ").\n");
  });
}

template <typename Result>
std::optional<Result> DesktopAgent::unless_closing(std::future<Result>& answer) {
  while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (_closing) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unanswered: the agent ends
  }
}

std::string DesktopAgent::control(control_request request) {
  switch (request) {
    case control_request::status: {
      // Where the session stands is the UI thread's to read.
      auto state = std::make_shared<std::promise<sign_in_state>>();
      std::future<sign_in_state> future = state->get_future();
      post_to_ui([this, alive = _alive, state] {
        if (*alive && _ready) state->set_value(_listener.state());
      });
      const std::optional<sign_in_state> now = unless_closing(future);
      if (!now) return "Quorlin Connect is quitting.\n";
      AgentStatus status;
      status.state = *now;
      if (status.state != sign_in_state::signed_out) status.user = stored_user_name(_agent);
      status.printers = list_printers(status.printers_problem);
      read_scale_and_print(_agent, status);
      return status_text(status);
    }
    case control_request::sign_out: {
      auto answer = std::make_shared<std::promise<std::string>>();
      std::future<std::string> future = answer->get_future();
      post_to_ui([this, alive = _alive, answer] {
        if (!*alive) return;
        sign_out_without_asking([answer](std::string text) { answer->set_value(text); });
      });
      return unless_closing(future).value_or(
          "Quorlin Connect is quitting; the stored sign-in stays.\n");
    }
    case control_request::quit:
      post_to_ui([this, alive = _alive] {
        if (*alive) request_exit();
      });
      return "Quorlin Connect is quitting.\n";
  }
  return {};
}

void DesktopAgent::show_ui() {
  if (!_exiting) window().present();
}

void DesktopAgent::chosen(menu_action action) {
  if (_exiting) return;
  switch (action) {
    case menu_action::launch:
      launch_quorlin();
      break;
    case menu_action::sign_in:
      show_ui();
      break;
    case menu_action::status:
      show_status();
      break;
    case menu_action::sign_out:
      _controller.post([this] {
        if (!_listener.CanLogout()) return;
        _listener.tryLogout();
        post_to_ui([this] {
          show_ui();
          rebuild_menu();
        });
      });
      break;
    case menu_action::exit:
      request_exit();
      break;
    case menu_action::none:
    case menu_action::separator:
      break;
  }
}

// Opens the web-postage home page; signed out, the sign-in window too.
void DesktopAgent::launch_quorlin() {
  _controller.post([this] {
    _listener.launchWebPage(page_webpostage, "");
    if (signed_out()) post_to_ui([this] { show_ui(); });
  });
}

// A second start of the agent on this desktop.
void DesktopAgent::reopen() {
  if (_exiting) return;
  if (!_ready) {
    _reopen_pending = true;
    return;
  }
  // Without a tray the status window is the way to the agent.
  if (_tray && _tray->host_known() && !_tray->host_available()) show_status();
  _controller.post([this] {
    if (!signed_out())
      _listener.launchWebPage(page_webpostage, "");
    else
      post_to_ui([this] { show_ui(); });
  });
}

// A second start with a transfer URL: signed out, the agent signs in with it
// as a first start does. Signed in, it only opens the web-postage page: the
// session that runs is not replaced behind the user's back.
void DesktopAgent::transfer_sign_in(const std::string& url) {
  if (_exiting) return;
  if (!_ready) {
    _transfer_pending = url;
    return;
  }
  // Anything of this user may call the action: only a transfer sign-in is
  // taken from it, never another of the page's requests.
  if (navigation_policy(url, navigation_source::handed_over, {}).action !=
      navigation_action::transfer_sign_in) {
    QRL_WARNING("a transfer sign-in without a transfer authenticator is ignored");
    return;
  }
  _controller.post([this, url] {
    if (_listener.isAuthorized()) {
      QRL_NOTICE("already signed in: the transfer authenticator of a second start is not used");
      _listener.launchWebPage(page_webpostage, "");
      return;
    }
    _listener.decidePolicyForNavigationAction(url, navigation_source::handed_over);
    if (signed_out()) post_to_ui([this] { show_ui(); });
  });
}

// A navigation of the sign-in window (UI thread; NavigationPolicy.h).
// Ordinary loads go ahead. The others (sign in, forgotten password or user
// name, a transfer authenticator, another site's page, a refusal) are not
// loaded: the sign-in logic acts on them, or logs them, on the controller
// thread, while the UI goes on. A second sign-in while one is under way is
// dropped.
bool DesktopAgent::page_navigation(const std::string& url, navigation_source source,
                                   const SignInFields& fields) {
  const navigation_action action =
      navigation_policy(url, source, {_listener.loginPath(), _listener.AfterloginPath()}).action;
  if (action == navigation_action::allow) return true;
  if (action == navigation_action::cancel_sign_in) {
    // At once, here: the controller thread is busy with the sign-in, whose
    // answer it then drops. The page is ready for another try.
    if (!_signing_in) return false;
    _listener.cancel_sign_in();
    ++_sign_in_number;
    _signing_in = false;
    if (_window) _window->set_working(false);
    return false;
  }
  const bool signs_in =
      action == navigation_action::sign_in || action == navigation_action::transfer_sign_in;
  unsigned sign_in = 0;
  if (signs_in) {
    if (_signing_in) return false;
    _signing_in = true;
    sign_in = _listener.begin_sign_in();
    if (_window) _window->set_working(true);
  }
  _controller.post([this, url, source, fields, signs_in, sign_in, number = _sign_in_number] {
    _listener.set_sign_in_number(sign_in);
    _listener.decidePolicyForNavigationAction(url, source, fields);
    if (signs_in)
      post_to_ui([this, number] {
        // A sign-in cancelled meanwhile has been ended already.
        if (number != _sign_in_number) return;
        _signing_in = false;
        if (_window) _window->set_working(false);
      });
  });
  return false;
}

// Closing the window hides it; the agent goes on in the tray. Without a
// tray host and signed out, the window is the only way to the agent:
// closing it ends the agent as "Exit" does.
void DesktopAgent::window_closed() {
  if (_exiting) return;
  if (_tray && _tray->host_known() && !_tray->host_available() && signed_out()) {
    request_exit();
    return;
  }
  hide_window();
}

// The sign-in window's program could not start or stopped (crashed,
// killed): the user hears of it and the agent goes on; the tray's Sign In
// (or, without a tray, a second start) opens the window again.
void DesktopAgent::window_failed(const std::string& message) {
  if (_exiting) return;
  DialogRequest request{"The sign-in window is not shown", message, icon_stop,
                        button_set(buttons_ok)};
  request.window_title = _title;
  show_dialog(request, [](int) {});
}

void DesktopAgent::host_changed(bool available) {
  if (available || _exiting) return;
  if (!signed_out())
    notify_running();
  else
    show_ui();
}

// The user opened the tray menu: the toolkit for a window they may choose
// ("Status…", or a sign-out question) is loaded while they reach the entry,
// once the panel has what it needs to draw the menu.
void DesktopAgent::menu_opening() {
  if (_exiting || _windows.tried() || _preload) return;
  _preload = g_timeout_add(
      k_windows_preload_delay_ms,
      [](gpointer data) -> gboolean {
        auto* agent = static_cast<DesktopAgent*>(data);
        agent->_preload = 0;
        agent->_windows.windows();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopAgent::notify_running() {
  GNotification* notification = g_notification_new((_title + " is running").c_str());
  g_notification_set_body(notification, ("Start " + _title + " again to open it.").c_str());
  g_application_send_notification(_application, "running", notification);
  g_object_unref(notification);
  QRL_INFO("no StatusNotifier host: the agent runs without a tray item");
}

void DesktopAgent::request_exit() {
  if (_exiting) return;
  _exiting = true;
  _closing = true;
  dismiss_all_dialogs();
  _controller.post([this] {
    _listener.uninitialize();
    post_to_ui([this] { finish(); });
  });
}

void DesktopAgent::finish() {
  set_dialog_forwarder(nullptr);
  if (_connection_watch) g_source_remove(_connection_watch);
  _connection_watch = 0;
  if (_preload) g_source_remove(_preload);
  _preload = 0;
  _status_window.reset();
  _notices.reset();
  _tray.reset();
  _window.reset();
  g_application_quit(_application);
}

gboolean on_quit_signal(gpointer agent) {
  static_cast<DesktopAgent*>(agent)->request_exit();
  return G_SOURCE_CONTINUE;
}

void on_activate(GApplication*, gpointer agent) {
  static bool first = true;
  if (first)
    first = false;  // the agent's own start
  else
    static_cast<DesktopAgent*>(agent)->reopen();
}

void on_transfer_action(GSimpleAction*, GVariant* url, gpointer agent) {
  static_cast<DesktopAgent*>(agent)->transfer_sign_in(g_variant_get_string(url, nullptr));
}

// The application's actions besides transfer-auth, for the session bus
// (org.gtk.Actions: `gapplication action com.quorlin.Connect quit`, a
// desktop file's actions): the same as the tray's Status…, the command
// line's --sign-out (no question asked) and Exit.
void on_status_action(GSimpleAction*, GVariant*, gpointer agent) {
  static_cast<DesktopAgent*>(agent)->show_status();
}

void on_sign_out_action(GSimpleAction*, GVariant*, gpointer agent) {
  static_cast<DesktopAgent*>(agent)->sign_out_without_asking([](std::string) {});
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer agent) {
  static_cast<DesktopAgent*>(agent)->request_exit();
}

int refuse_second_agent(const InstanceLock& lock) {
  const std::string text = lock.held_elsewhere()
                               ? std::string("Quorlin Connect is already running for this user.")
                               : "Quorlin Connect cannot start: lock file " + lock.problem();
  std::cerr << text << std::endl;
  DialogRequest request{k_default_title, text, icon_stop, button_set(buttons_ok)};
  request.window_title = k_default_title;
  await_on_ui<int>([request](std::function<void(int)> done) { show_dialog(request, done); });
  return lock.held_elsewhere() ? exit_already_running : exit_not_signed_in;
}

int run_primary(GApplication* application, WindowsModule& windows, const std::string& program_path,
                const std::string& transfer_url) {
  InstanceLock lock(brand_folder() + lock_file_name);
  if (!lock.acquired()) return refuse_second_agent(lock);
  set_alert_presenter(desktop_alert_presenter());
  int status = exit_ok;
  {
    DesktopAgent agent(application, windows, program_path, transfer_url);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &agent);
    GSimpleAction* transfer = g_simple_action_new(k_transfer_action, G_VARIANT_TYPE_STRING);
    g_signal_connect(transfer, "activate", G_CALLBACK(on_transfer_action), &agent);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(transfer));
    const std::pair<const char*, GCallback> own_actions[] = {
        {"status", G_CALLBACK(on_status_action)},
        {"sign-out", G_CALLBACK(on_sign_out_action)},
        {"quit", G_CALLBACK(on_quit_action)}};
    for (const auto& [name, callback] : own_actions) {
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_signal_connect(action, "activate", callback, &agent);
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
      g_object_unref(action);
    }
    // --status, --sign-out and --quit of another start, also from a
    // terminal without this desktop's bus. Gone before the agent.
    auto control = std::make_unique<ControlServer>(
        brand_folder() + control_socket_name,
        [&agent](control_request request) { return agent.control(request); });
    const guint terminate = g_unix_signal_add(SIGTERM, on_quit_signal, &agent);
    const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, &agent);
    // The agent lives in the tray: no window keeps the application alive.
    g_application_hold(application);
    agent.start();
    g_application_run(application, 0, nullptr);
    g_source_remove(terminate);
    g_source_remove(interrupt);
    control.reset();
    g_action_map_remove_action(G_ACTION_MAP(application), k_transfer_action);
    for (const auto& [name, callback] : own_actions)
      g_action_map_remove_action(G_ACTION_MAP(application), name);
    g_object_unref(transfer);
    status = agent.status();
  }
  set_alert_presenter(nullptr);
  return status;
}

}  // namespace

std::string application_id(brand_t brand) {
  return brand == brand_belvane ? "com.belvane.Connect" : "com.quorlin.Connect";
}

int run_desktop(const std::string& program_path, const std::string& transfer_url) {
  // The locale the toolkit would set at its start, set here before any
  // thread runs: the windows module, loaded later, leaves it alone.
  std::setlocale(LC_ALL, "");
  // The application id names the windows' class on X11 and their app id on
  // Wayland: the menu entry's file name and StartupWMClass give it, so docks
  // show its icon.
  g_set_prgname(application_id(brand_from_environment()).c_str());
  if (!display_reachable()) return status_no_display;
  mark_ui_thread();
  // Set once, from the environment; "Resources.Brand_Name" only picks the icon.
  set_brand(brand_from_environment());
  GApplication* application =
      g_application_new(application_id(brand()).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  WindowsModule windows;
  set_dialog_drawer([&windows](const DialogRequest& request, std::function<void(int)> done) {
    return windows.draw_dialog(request, std::move(done));
  });
  GError* error = nullptr;
  int status = exit_ok;
  if (!g_application_register(application, nullptr, &error)) {
    QRL_WARNING("no single-instance activation: %s", error->message);
    g_error_free(error);
  }
  if (g_application_get_is_remote(application)) {
    // Another agent of this user runs on this desktop: it takes over.
    if (transfer_url.empty()) {
      g_application_activate(application);
      std::cout << "Quorlin Connect is already running; it has been asked to open." << std::endl;
    } else {
      g_action_group_activate_action(G_ACTION_GROUP(application), k_transfer_action,
                                     g_variant_new_string(transfer_url.c_str()));
      std::cout << "Quorlin Connect is already running; it has been asked to sign in." << std::endl;
    }
    // The requests are sent by GDBus's own thread: they must leave before
    // this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  } else {
    status = run_primary(application, windows, program_path, transfer_url);
  }
  set_dialog_drawer(nullptr);
  g_object_unref(application);
  return status;
}

}  // namespace qrl::shell::desktop

extern "C" __attribute__((visibility("default"))) int qrl_desktop_main(const char* program_path,
                                                                       const char* transfer_url) {
  try {
    return qrl::shell::desktop::run_desktop(program_path, transfer_url ? transfer_url : "");
  } catch (const std::exception& e) {
    std::cerr << "Quorlin Connect: " << e.what() << std::endl;
    return qrl::shell::exit_not_signed_in;
  }
}
