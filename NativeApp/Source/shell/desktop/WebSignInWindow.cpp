// The sign-in window: a GtkWindow holding a WebKitWebView that shows the
// login page. The page asks for a sign-in by navigating to "#logintokova";
// every navigation goes through the navigation handler first.

#include "shell/desktop/SignInWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace qrl::shell::desktop {
namespace {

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

class WebSignInWindow : public SignInWindow {
 public:
  WebSignInWindow(navigation_handler navigate, close_handler close, PageTrust trust)
      : _navigate(std::move(navigate)), _close(std::move(close)), _trust(std::move(trust)) {
    build();
  }
  ~WebSignInWindow() override {
    // The view goes with the window; its context (held by nobody else)
    // with the view, and WebKit's web process with the context.
    g_signal_handlers_disconnect_by_data(_view, this);
    gtk_widget_destroy(_window);
  }

  void set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(_window), title.c_str());
  }
  void load(const std::string& url) override {
    if (!url.empty()) webkit_web_view_load_uri(_view, url.c_str());
  }
  void evaluate_script(const std::string& expression, script_answer done) override {
    webkit_web_view_evaluate_javascript(_view, expression.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_script_result, new script_answer(std::move(done)));
  }
  void set_working(bool working) override {
    const std::string script = std::string("typeof setWorking === 'function' && setWorking(") +
                               (working ? "true" : "false") + ")";
    webkit_web_view_evaluate_javascript(_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void present() override {
    gtk_widget_show_all(_window);
    gtk_window_present(GTK_WINDOW(_window));
    gtk_widget_grab_focus(GTK_WIDGET(_view));
  }
  void hide() override { gtk_widget_hide(_window); }
  bool visible() const override { return gtk_widget_get_visible(_window); }
  unsigned long native_id() const override {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(_window);
    if (window && GDK_IS_X11_WINDOW(window)) return GDK_WINDOW_XID(window);
#endif
    return 0;
  }

 private:
  void build();

  static void on_script_result(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<script_answer> done(static_cast<script_answer*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string text;
    if (value) {
      if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
        char* string = jsc_value_to_string(value);
        text = string;
        g_free(string);
      }
      g_object_unref(value);
    } else {
      // A missing element, say: the page has no such field, which reads as
      // empty.
      g_error_free(error);
    }
    (*done)(text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own choice
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool load = static_cast<WebSignInWindow*>(self)->_navigate(uri ? uri : "");
    // A new window is never opened: the page stays the only one.
    if (load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A page that cannot be shown is replaced by one of ours that says why,
  // so the window is never left blank.
  void show_error(const char* failing_uri, const std::string& what) {
    std::string html = std::string(k_error_page_head) +
                       "<h1>The sign-in page cannot be shown</h1>\n<p>" + escaped(what) +
                       "</p>\n<p><a href=\"" + escaped(failing_uri) +
                       "\">Try again</a></p>\n</main></body></html>\n";
    webkit_web_view_load_alternate_html(_view, html.c_str(), failing_uri, nullptr);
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
    auto* window = static_cast<WebSignInWindow*>(self);
    std::string host;
    if (GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr)) {
      if (g_uri_get_host(uri)) host = g_uri_get_host(uri);
      g_uri_unref(uri);
    }
    if (window->accepted(certificate, host)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                        certificate, host.c_str());
      webkit_web_view_load_uri(view, failing_uri);
    } else {
      window->show_error(failing_uri, "The certificate of " + host +
                                          " is not trusted, so its page was not opened. Check "
                                          "this computer's date and time; if they are right, "
                                          "contact your administrator.");
    }
    return TRUE;
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                 gpointer self) {
    // Navigations refused above, or replaced by another load, end here too.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    static_cast<WebSignInWindow*>(self)->show_error(
        failing_uri, std::string("It could not be loaded: ") + error->message +
                         ". Check your internet connection and try again.");
    return TRUE;
  }
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<WebSignInWindow*>(self)->show_error(uri ? uri : "about:blank",
                                                    "The page stopped working. Try again.");
  }
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no menu: nothing in it (reload, inspect, back) helps signing in
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebSignInWindow*>(self)->_close();
    return TRUE;  // the handler hides it or keeps it; never destroyed here
  }

  navigation_handler _navigate;
  close_handler _close;
  PageTrust _trust;
  GtkWidget* _window = nullptr;
  WebKitWebView* _view = nullptr;
};

void WebSignInWindow::build() {
  _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(_window), 480, 560);
  gtk_window_set_position(GTK_WINDOW(_window), GTK_WIN_POS_CENTER);
  g_signal_connect(_window, "delete-event", G_CALLBACK(on_delete), this);

  // A context of its own, kept in memory only: no cookies or caches of the
  // sign-in on disk, and its web process ends when the window goes.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
      // Drawn in software: no GL driver (with Mesa's software one, LLVM and
      // tens of megabytes) for a form.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  _view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  g_signal_connect(_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(_view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(_view, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
}

}  // namespace

std::unique_ptr<SignInWindow> make_web_sign_in_window(SignInWindow::navigation_handler navigate,
                                                      SignInWindow::close_handler close,
                                                      PageTrust trust) {
  return std::make_unique<WebSignInWindow>(std::move(navigate), std::move(close), std::move(trust));
}

}  // namespace qrl::shell::desktop
