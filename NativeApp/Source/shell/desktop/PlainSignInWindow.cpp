// The sign-in window without a web view: the login page's two fields and its
// sign-in button drawn with GTK. Pressing the button (or Enter) asks for the
// page's "#logintokova" navigation, which starts the sign-in as the login
// page would.

#include "WebEventListener.h"
#include "shell/desktop/SignInWindow.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace qrl::shell::desktop {
namespace {

// Implements SignInWindow with two GTK entries and a button. No page is ever loaded: load only
// remembers the address, and scripts are answered only for the values of the two fields.
class PlainSignInWindow : public SignInWindow {
 public:
  PlainSignInWindow(navigation_handler navigate, close_handler close)
      : _navigate(std::move(navigate)), _close(std::move(close)) {
    build();
  }
  // The entries, labels and button go with the toplevel.
  ~PlainSignInWindow() override { gtk_widget_destroy(_window); }

  void set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(_window), title.c_str());
  }
  void load(const std::string& url) override {
    // A new load empties the password but keeps the user name.
    _url = url;
    gtk_entry_set_text(GTK_ENTRY(_password), "");
  }
  // Only the exact strings element_script builds for the two fields' values are recognized; any
  // other script returns an empty string.
  std::string evaluate_script(const std::string& expression) override {
    if (expression == element_script("txtUserName", "value"))
      return gtk_entry_get_text(GTK_ENTRY(_user));
    if (expression == element_script("txtPassword", "value"))
      return gtk_entry_get_text(GTK_ENTRY(_password));
    return {};
  }
  void present() override {
    // show_all is needed because build() never shows the children.
    gtk_widget_show_all(_window);
    gtk_window_present(GTK_WINDOW(_window));
  }
  void hide() override { gtk_widget_hide(_window); }
  bool visible() const override { return gtk_widget_get_visible(_window); }
  // Gives the X window id only on X11 and once the widget has a GdkWindow; elsewhere, and before
  // that, 0.
  unsigned long native_id() const override {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(_window);
    if (window && GDK_IS_X11_WINDOW(window)) return GDK_WINDOW_XID(window);
#endif
    return 0;
  }

 private:
  void build();
  static void on_sign_in(GtkWidget*, gpointer self) {
    auto* window = static_cast<PlainSignInWindow*>(self);
    // _url is empty until load has been called, so the navigation is then only the fragment.
    window->_navigate(window->_url + "#logintokova");
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<PlainSignInWindow*>(self)->_close();
    return TRUE;  // the handler hides it or keeps it; never destroyed here
  }

  navigation_handler _navigate;
  close_handler _close;
  std::string _url;
  GtkWidget* _window = nullptr;
  GtkWidget* _user = nullptr;
  GtkWidget* _password = nullptr;
};

// Puts a mnemonic label in column 0 and the entry in column 1 of the row; the underscored letter
// focuses the entry. Returns the entry so the caller can keep it.
GtkWidget* field(GtkGrid* grid, int row, const char* label, GtkWidget* entry) {
  GtkWidget* caption = gtk_label_new_with_mnemonic(label);
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
  gtk_widget_set_halign(caption, GTK_ALIGN_END);
  gtk_grid_attach(grid, caption, 0, row, 1, 1);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_grid_attach(grid, entry, 1, row, 1, 1);
  return entry;
}

void PlainSignInWindow::build() {
  _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A height of -1 leaves the height to the contents.
  gtk_window_set_default_size(GTK_WINDOW(_window), 380, -1);
  gtk_window_set_position(GTK_WINDOW(_window), GTK_WIN_POS_CENTER);
  g_signal_connect(_window, "delete-event", G_CALLBACK(on_delete), this);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 18);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* heading = gtk_label_new("Sign in with your Quorlin account.");
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), heading, 0, 0, 2, 1);
  _user = field(GTK_GRID(grid), 1, "_User name", gtk_entry_new());
  // The names match the element ids that evaluate_script answers for.
  gtk_widget_set_name(_user, "txtUserName");
  _password = field(GTK_GRID(grid), 2, "_Password", gtk_entry_new());
  gtk_widget_set_name(_password, "txtPassword");
  gtk_entry_set_visibility(GTK_ENTRY(_password), FALSE);
  // With activates-default, Enter in either field clicks the default button, the same as pressing
  // Sign In.
  gtk_entry_set_activates_default(GTK_ENTRY(_user), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(_password), TRUE);
  GtkWidget* button = gtk_button_new_with_mnemonic("_Sign In");
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_set_halign(button, GTK_ALIGN_END);
  g_signal_connect(button, "clicked", G_CALLBACK(on_sign_in), this);
  gtk_grid_attach(GTK_GRID(grid), button, 1, 3, 1, 1);
  gtk_container_add(GTK_CONTAINER(_window), grid);
  // The button can be the default only because can-default was set on it above.
  gtk_window_set_default(GTK_WINDOW(_window), button);
}

}  // namespace

// The window is built at once but shown only by present().
std::unique_ptr<SignInWindow> make_plain_sign_in_window(SignInWindow::navigation_handler navigate,
                                                        SignInWindow::close_handler close) {
  return std::make_unique<PlainSignInWindow>(std::move(navigate), std::move(close));
}

}  // namespace qrl::shell::desktop
