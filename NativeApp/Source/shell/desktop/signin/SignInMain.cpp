// quorlin-connect-signin: the desktop agent's sign-in window, a GtkWindow
// holding a WebKitWebView that shows the login page. A program of its own so
// that WebKit (its libraries, its web process) lives only while the window
// shows; the agent starts it with a socket as standard input and ends it by
// closing that socket. It ends with the agent too (PR_SET_PDEATHSIG).
//
// Over the socket (LineChannel.h), the agent asks ("do"): "title" {text},
// "load" {url, page: what the login page shows, see below}, "present",
// "working" {on}, "error" {text: said on the login page, near the form},
// "drop-fragment" (the main frame's address loses its "#..." again),
// "dialog" {id, dialog: DialogRequest.h's request, shown above the window},
// and answers navigations: "decide" {id, allow}. The program tells
// ("event"): "shown" {window: the X11 window id}, "loaded" {url}, "navigate"
// {id, url, frame} (it waits for the agent's "decide"; id 0: a load already
// stopped), "address" {url} (the main frame's new address), "sign_in" {url,
// user, password} (that address is the login page's sign-in anchor
// "#logintokova": what its form holds comes with it), "dialog-answer" {id,
// answer} and "close" (the close button; the agent decides).
//
// The login page (the "load" url, a file of the application) is told once
// loaded, through its configurePage(): the user name to fill in ("user")
// and which "Forgot ..." links lead somewhere ("forgot_username",
// "forgot_password"). Another page, a single sign-on site's, never is.
//
// Which frame navigates: WebKit does not say when it asks about a
// navigation ("frame": "any"), nor does it ask about a frame's address
// changing within its page. It does say which page is about to be shown in
// the main frame (its response: "main"), and the view's address is the main
// frame's ("address"). A hand-over address (a query with
// "transferauthenticator" and "sso") is stopped by a content rule for the
// main frame only, before it reaches the network ("navigate", id 0, "main").
// Usage: quorlin-connect-signin [--ca-file=PATH] [--no-verify-peer]
//        [--app-id=ID] [--icon=PATH]
// The application id names the window's class on X11 (WM_CLASS, which the
// menu entry's StartupWMClass matches) and its app id on Wayland (the menu
// entry's file name), so that docks show the program's entry and icon.

#include "shell/desktop/DialogView.h"
#include "shell/desktop/LineChannel.h"
#include "shell/desktop/SignInWindow.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace qrl::shell::desktop {
namespace {

// The hand-over addresses the main frame does not load: a query holding a
// non-empty "transferauthenticator" and a non-empty "sso" parameter (any
// letter case, either order). WebKit's rules have no alternation, hence one
// rule per order.
const char* const k_hand_over_rules =
    R"([{"trigger": {"url-filter":)"
    R"( "^[^?#]*\\?([^#]*&)?transferauthenticator=[^&#]+&([^#]*&)?sso=[^&#]",)"
    R"( "load-context": ["top-frame"], "resource-type": ["document"]},)"
    R"( "action": {"type": "block"}},)"
    R"( {"trigger": {"url-filter":)"
    R"( "^[^?#]*\\?([^#]*&)?sso=[^&#]+&([^#]*&)?transferauthenticator=[^&#]",)"
    R"( "load-context": ["top-frame"], "resource-type": ["document"]},)"
    R"( "action": {"type": "block"}}])";
// WebKit's error code of a load a content rule stopped (not named in its API).
constexpr int k_blocked_by_content_rule = 104;
// Scripts of the program's own run apart from the page's, which cannot
// change what they see (history, location).
const char* const k_script_world = "quorlin-connect";

const char* const k_error_page_head =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Sign-in page not shown</title><style>"
    "html,body{margin:0;height:100%}"
    "body{font:15px/1.4 system-ui,sans-serif;color:#3b1212;background:#fbecec;display:flex;"
    "align-items:center;justify-content:center}"
    "main{background:#fff;width:380px;padding:24px 30px;border-radius:8px;"
    "border-top:6px solid #b3261e}h1{font-size:20px;margin:0 0 10px}"
    "a:focus{outline:3px solid #b3261e;outline-offset:2px}"
    "</style></head><body><main role=\"alert\">\n";

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class SignInPage {
 public:
  SignInPage(int agent_socket, PageTrust trust)
      : _trust(std::move(trust)),
        _agent(
            agent_socket, [this](const Poco::JSON::Object& message) { asked(message); },
            [] { gtk_main_quit(); },
            [](size_t bytes) {
              std::cerr << "quorlin-connect-signin: a message of " << bytes
                        << " bytes from the agent was dropped" << std::endl;
            }) {
    build();
  }
  ~SignInPage() {
    *_alive = false;
    for (const auto& [id, held] : _decisions) g_object_unref(held.decision);
    g_signal_handlers_disconnect_by_data(_view, this);
    gtk_widget_destroy(_window);
    g_object_unref(_content);
  }

 private:
  void build();

  void asked(const Poco::JSON::Object& message) {
    const std::string what = message.optValue<std::string>("do", "");
    if (what == "title") {
      gtk_window_set_title(GTK_WINDOW(_window), message.optValue<std::string>("text", "").c_str());
    } else if (what == "load") {
      const std::string url = message.optValue<std::string>("url", "");
      _login_page = url;
      Poco::JSON::Object::Ptr page = message.getObject("page");
      _page_settings = page ? json_text(*page) : std::string("{}");
      // Held until the hand-over rules are in place.
      if (_rules_pending)
        _pending_load = url;
      else if (!url.empty())
        webkit_web_view_load_uri(_view, url.c_str());
    } else if (what == "present") {
      present();
    } else if (what == "working") {
      const std::string script = std::string("typeof setWorking === 'function' && setWorking(") +
                                 (message.optValue<bool>("on", false) ? "true" : "false") + ")";
      webkit_web_view_evaluate_javascript(_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    } else if (what == "error") {
      Poco::JSON::Object text;
      text.set("text", message.optValue<std::string>("text", ""));
      if (on_login_page())
        run_page_script("typeof showError === 'function' && showError(" + json_text(text) +
                        ".text)");
    } else if (what == "dialog") {
      const Poco::Int64 id = message.optValue<Poco::Int64>("id", 0);
      Poco::JSON::Object::Ptr dialog = message.getObject("dialog");
      if (!dialog) return;
      show_dialog_window(dialog_request(*dialog), GTK_WINDOW(_window),
                         [this, id, alive = _alive](int answer) {
                           if (!*alive) return;
                           Poco::JSON::Object told = desktop::message("event", "dialog-answer");
                           told.set("id", id);
                           told.set("answer", answer);
                           _agent.send(told);
                         });
    } else if (what == "decide") {
      decide(message.optValue<Poco::Int64>("id", 0), message.optValue<bool>("allow", false));
    } else if (what == "drop-fragment") {
      // Same page, same path: allowed for file pages too.
      webkit_web_view_evaluate_javascript(
          _view, "history.replaceState(history.state, '', location.href.split('#')[0])", -1,
          k_script_world, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // The page's own script world: what the login page defines is there.
  void run_page_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // The main frame shows the login page the agent loaded (not a single
  // sign-on site's page, which is never told the user name).
  bool on_login_page() const {
    const char* uri = webkit_web_view_get_uri(_view);
    if (!uri || _showing_error || _login_page.rfind("file:", 0) != 0) return false;
    const std::string now = uri;
    return now.substr(0, now.find('#')) == _login_page.substr(0, _login_page.find('#'));
  }

  static std::string json_text(const Poco::JSON::Object& object) {
    std::ostringstream text;
    object.stringify(text);
    return text.str();
  }

  void present() {
    gtk_widget_show_all(_window);
    gtk_window_present(GTK_WINDOW(_window));
    gtk_widget_grab_focus(GTK_WIDGET(_view));
    Poco::JSON::Object shown = message("event", "shown");
    shown.set("window", Poco::UInt64(native_id()));
    _agent.send(shown);
  }

  unsigned long native_id() const {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(_window);
    if (window && GDK_IS_X11_WINDOW(window)) return GDK_WINDOW_XID(window);
#endif
    return 0;
  }

  struct FieldsCall {
    SignInPage* page;
    std::string url;
    std::shared_ptr<bool> alive;
  };

  // The login page's sign-in: the agent hears of it with what the form
  // holds, in one message.
  void send_sign_in(const std::string& url) {
    webkit_web_view_evaluate_javascript(_view,
                                        "[document.getElementById('txtUserName').value, "
                                        "document.getElementById('txtPassword').value]",
                                        -1, k_script_world, nullptr, nullptr, on_fields,
                                        new FieldsCall{this, url, _alive});
  }

  static std::string element_text(JSCValue* array, unsigned index) {
    JSCValue* element = jsc_value_object_get_property_at_index(array, index);
    std::string text;
    if (element && jsc_value_is_string(element)) {
      char* string = jsc_value_to_string(element);
      text = string;
      g_free(string);
    }
    if (element) g_object_unref(element);
    return text;
  }

  static void on_fields(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FieldsCall> call(static_cast<FieldsCall*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    Poco::JSON::Object sign_in = message("event", "sign_in");
    sign_in.set("url", call->url);
    if (value) {
      if (jsc_value_is_array(value)) {
        sign_in.set("user", element_text(value, 0));
        sign_in.set("password", element_text(value, 1));
      }
      g_object_unref(value);
    } else {
      // The page is gone, say: the fields read as empty.
      g_error_free(error);
    }
    if (!*call->alive || call->page->_agent.send(sign_in)) return;
    // Longer than the agent reads: it hears of the sign-in with nothing
    // typed rather than not at all.
    std::cerr << "quorlin-connect-signin: the sign-in's fields are too long to send" << std::endl;
    sign_in.remove("user");
    sign_in.remove("password");
    call->page->_agent.send(sign_in);
  }

  // Every navigation, and every page about to be shown in the main frame,
  // waits for the agent, which answers at once; meanwhile WebKit holds it.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    auto* page = static_cast<SignInPage*>(self);
    WebKitURIRequest* request = nullptr;
    const char* frame = "any";
    // A new window is never opened: the page stays the only one. A page the
    // view cannot show is not downloaded either.
    bool may_use = true;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A frame's page was asked about as a navigation already.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      request = webkit_response_policy_decision_get_request(response);
      frame = "main";
      may_use = webkit_response_policy_decision_is_mime_type_supported(response);
    } else {
      request = webkit_navigation_action_get_request(
          webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        frame = "new-window";
        may_use = false;
      }
    }
    const char* uri = webkit_uri_request_get_uri(request);
    const Poco::Int64 id = ++page->_last_decision;
    Poco::JSON::Object navigate = message("event", "navigate");
    navigate.set("id", id);
    navigate.set("url", std::string(uri ? uri : ""));
    navigate.set("frame", std::string(frame));
    // An address too long for the agent to read is not loaded.
    if (!page->_agent.send(navigate)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    page->_decisions[id] = {WEBKIT_POLICY_DECISION(g_object_ref(decision)), may_use};
    return TRUE;
  }

  void decide(Poco::Int64 id, bool allow) {
    const auto found = _decisions.find(id);
    if (found == _decisions.end()) return;
    if (allow && found->second.may_use)
      webkit_policy_decision_use(found->second.decision);
    else
      webkit_policy_decision_ignore(found->second.decision);
    g_object_unref(found->second.decision);
    _decisions.erase(found);
  }

  // The main frame's address, when it is a new one: WebKit tells the same
  // one again after a load it stopped. The address of the window's own
  // error page is not the page's.
  static void on_address(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* page = static_cast<SignInPage*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string now = uri ? uri : "";
    if (now.empty() || page->_showing_error || now == page->_address) return;
    page->_address = now;
    const size_t hash = now.find('#');
    if (hash != std::string::npos && page->on_login_page() &&
        g_ascii_strcasecmp(now.c_str() + hash + 1, "logintokova") == 0) {
      page->send_sign_in(now);
      return;
    }
    Poco::JSON::Object address = message("event", "address");
    address.set("url", now);
    page->_agent.send(address);
  }

  // The hand-over rules are in place (or failed to be: then a hand-over of
  // the main frame is still stopped when its answer comes, but its site
  // has seen it).
  static void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RulesCall> call(static_cast<RulesCall*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    remove_folder(call->folder);
    g_object_unref(store);
    if (!filter) {
      std::cerr << "quorlin-connect-signin: the hand-over rules could not be made: "
                << error->message << std::endl;
      g_error_free(error);
    }
    if (!*call->alive) {
      if (filter) webkit_user_content_filter_unref(filter);
      return;
    }
    SignInPage* page = call->page;
    if (filter) {
      webkit_user_content_manager_add_filter(page->_content, filter);
      webkit_user_content_filter_unref(filter);
    }
    page->_rules_pending = false;
    const std::string url = std::exchange(page->_pending_load, {});
    if (!url.empty()) webkit_web_view_load_uri(page->_view, url.c_str());
  }

  void make_hand_over_rules() {
    GError* error = nullptr;
    char* folder = g_dir_make_tmp("quorlin-signin-XXXXXX", &error);
    if (!folder) {
      std::cerr << "quorlin-connect-signin: no folder for the hand-over rules: " << error->message
                << std::endl;
      g_error_free(error);
      return;
    }
    _rules_pending = true;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
    GBytes* rules = g_bytes_new_static(k_hand_over_rules, std::strlen(k_hand_over_rules));
    webkit_user_content_filter_store_save(store, "hand-over", rules, nullptr, on_rules_saved,
                                          new RulesCall{this, folder, _alive});
    g_bytes_unref(rules);
    g_free(folder);
  }

  // The store's files are mapped once saved: the folder can go.
  static void remove_folder(const std::string& folder) {
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) g_remove((folder + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
  }

  // A page that cannot be shown is replaced by one of ours that says why,
  // so the window is never left blank.
  void show_error(const char* failing_uri, const std::string& what,
                  const char* content_uri = nullptr) {
    _showing_error = true;
    std::string html = std::string(k_error_page_head) +
                       "<h1>The sign-in page cannot be shown</h1>\n<p>" + escaped(what) +
                       "</p>\n<p><a href=\"" + escaped(failing_uri) +
                       "\">Try again</a></p>\n</main></body></html>\n";
    webkit_web_view_load_alternate_html(_view, html.c_str(),
                                        content_uri ? content_uri : failing_uri, nullptr);
  }

  // A certificate WebKit did not trust: accepted for that host alone when it
  // chains to "connection.ca_file" (or when peers are not verified at all),
  // as the agent's own connections would.
  bool accepted(GTlsCertificate* certificate, const std::string& host) const {
    if (!_trust.verify_peer) return true;
    if (_trust.ca_file.empty() || host.empty()) return false;
    GTlsCertificate* ca = g_tls_certificate_new_from_file(_trust.ca_file.c_str(), nullptr);
    if (!ca) return false;
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, ca);
    g_object_unref(identity);
    g_object_unref(ca);
    return problems == 0;
  }

  static gboolean on_tls_errors(WebKitWebView* view, char* failing_uri,
                                GTlsCertificate* certificate, GTlsCertificateFlags, gpointer self) {
    auto* page = static_cast<SignInPage*>(self);
    page->_failure_told = true;
    std::string host;
    if (GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr)) {
      if (g_uri_get_host(uri)) host = g_uri_get_host(uri);
      g_uri_unref(uri);
    }
    if (page->accepted(certificate, host)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                        certificate, host.c_str());
      webkit_web_view_load_uri(view, failing_uri);
    } else {
      page->show_error(failing_uri, "The certificate of " + host +
                                        " is not trusted, so its page was not opened. Check "
                                        "this computer's date and time; if they are right, "
                                        "contact your administrator.");
    }
    return TRUE;
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                 gpointer self) {
    auto* page = static_cast<SignInPage*>(self);
    page->_failure_told = true;
    // A hand-over of the main frame, stopped before the network: the page
    // stays, the agent hears of it.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, k_blocked_by_content_rule)) {
      Poco::JSON::Object navigate = message("event", "navigate");
      navigate.set("id", 0);
      navigate.set("url", std::string(failing_uri ? failing_uri : ""));
      navigate.set("frame", "main");
      page->_agent.send(navigate);
      return TRUE;
    }
    // Navigations refused above, or replaced by another load, end here too.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    page->show_error(failing_uri, std::string("It could not be loaded: ") + error->message +
                                      ". Check your internet connection and try again.");
    return TRUE;
  }
  // Some loads fail without "load-failed" (an address WebKit will not
  // connect to, such as a restricted port): they finish on an empty page.
  // Such a finish, of a load that asked for a page, is shown as a failure.
  // Not checked: the finish of a load whose failure was told (it is handled
  // there, perhaps by loading again) and the error page's own load, so it
  // cannot repeat.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* page = static_cast<SignInPage*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string now = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
      if (!page->_showing_error) page->_requested = now;
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (page->_showing_error || page->_failure_told) {
      page->_showing_error = page->_failure_told = false;
    } else if ((now.empty() || now == "about:blank") && !page->_requested.empty() &&
               page->_requested != "about:blank") {
      const std::string requested = std::exchange(page->_requested, {});
      page->show_error(requested.c_str(),
                       "It could not be loaded from its address. Check the address and your "
                       "internet connection, and try again.",
                       "about:blank");
      return;
    }
    if (page->on_login_page())
      page->run_page_script("typeof configurePage === 'function' && configurePage(" +
                            page->_page_settings + ")");
    Poco::JSON::Object loaded = message("event", "loaded");
    loaded.set("url", now);
    page->_agent.send(loaded);
  }
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<SignInPage*>(self)->show_error(uri ? uri : "about:blank",
                                               "The page stopped working. Try again.");
  }
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no menu: nothing in it (reload, inspect, back) helps signing in
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<SignInPage*>(self)->_agent.send(message("event", "close"));
    return TRUE;  // the agent hides it (ends this program) or keeps it
  }

  struct RulesCall {
    SignInPage* page;
    std::string folder;
    std::shared_ptr<bool> alive;
  };
  struct HeldDecision {
    WebKitPolicyDecision* decision;
    bool may_use;  // false: ignored whatever the agent answers
  };

  PageTrust _trust;
  LineChannel _agent;
  GtkWidget* _window = nullptr;
  WebKitWebView* _view = nullptr;
  WebKitUserContentManager* _content = nullptr;
  bool _rules_pending = false;  // the hand-over rules are being made
  std::string _pending_load;    // a load asked for meanwhile
  std::string _address;         // the main frame's address last told
  Poco::Int64 _last_decision = 0;
  std::map<Poco::Int64, HeldDecision> _decisions;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::string _login_page;            // the page the agent loads: the login page
  std::string _page_settings = "{}";  // what it is told once loaded
  std::string _requested;             // the page the last load asked for
  bool _showing_error = false;        // the error page is loading
  bool _failure_told = false;         // a failure signal came for the load under way
};

void SignInPage::build() {
  _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(_window), 480, 560);
  gtk_window_set_position(GTK_WINDOW(_window), GTK_WIN_POS_CENTER);
  g_signal_connect(_window, "delete-event", G_CALLBACK(on_delete), this);

  // A context of its own, kept in memory only: no cookies or caches of the
  // sign-in on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
      // Drawn in software: no GL driver (with Mesa's software one, LLVM and
      // tens of megabytes) for a form.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  _content = webkit_user_content_manager_new();
  _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", _content, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  make_hand_over_rules();
  g_signal_connect(_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(_view, "notify::uri", G_CALLBACK(on_address), this);
  g_signal_connect(_view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(_view, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
}

// The desktop's dark preference (GNOME's "color-scheme", which GTK 3 does
// not read itself) as GTK's: the window, and the page through
// prefers-color-scheme, follow it. A dark theme chosen otherwise (GTK_THEME,
// a theme of its own) is GTK's already.
void follow_dark_preference() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
             : nullptr;
  if (!schema) return;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  if (scheme && std::strcmp(scheme, "prefer-dark") == 0)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_free(scheme);
  g_object_unref(settings);
}

}  // namespace
}  // namespace qrl::shell::desktop

int main(int argc, char** argv) {
  using namespace qrl::shell::desktop;
  // Gone with the agent even when it could not close the socket (killed).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  PageTrust trust;
  std::string app_id, icon;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--ca-file=", 0) == 0) {
      trust.ca_file = argument.substr(std::strlen("--ca-file="));
    } else if (argument.rfind("--app-id=", 0) == 0) {
      app_id = argument.substr(std::strlen("--app-id="));
    } else if (argument.rfind("--icon=", 0) == 0) {
      icon = argument.substr(std::strlen("--icon="));
    } else if (argument == "--no-verify-peer") {
      trust.verify_peer = false;
    } else {
      std::cerr << "quorlin-connect-signin: unknown argument " << argument
                << "\nThe desktop agent starts this program; do not run it yourself." << std::endl;
      return 2;
    }
  }
  // The agent's socket, as standard input; a terminal or a file is not one.
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    std::cerr << "quorlin-connect-signin: the desktop agent starts this program; do not run it "
                 "yourself."
              << std::endl;
    return 2;
  }
  // Before GTK starts: it names the window's app id from it. The class it
  // would make of it (capitalized) is set once GTK has started.
  if (!app_id.empty()) g_set_prgname(app_id.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "quorlin-connect-signin: cannot open the display" << std::endl;
    return 1;
  }
  if (!app_id.empty()) gdk_set_program_class(app_id.c_str());
  follow_dark_preference();
  if (!icon.empty()) {
    GError* error = nullptr;
    if (!gtk_window_set_default_icon_from_file(icon.c_str(), &error)) {
      std::cerr << "quorlin-connect-signin: no window icon: " << error->message << std::endl;
      g_error_free(error);
    }
  }
  {
    SignInPage page(STDIN_FILENO, trust);
    gtk_main();
  }
  return 0;
}
