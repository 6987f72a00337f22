#include "shell/desktop/Dialogs.h"

#include "shell/desktop/UiThread.h"

#include <gtk/gtk.h>

#include <memory>
#include <set>

namespace qrl::shell::desktop {
namespace {

// Width and height of the banner's text view, resizable with the dialog.
constexpr int k_banner_width = 350;
constexpr int k_banner_height = 450;

// Set once the agent quits: dialogs asked for after that answer at once.
bool g_closing = false;

// The dialogs open now, with what ends each with its dismissal answer.
std::set<GtkDialog*>& open_dialogs() {
  static std::set<GtkDialog*> dialogs;
  return dialogs;
}

const char* valid_or_empty(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text.c_str()
                                                                                 : "";
}

GtkMessageType message_type(int icon) {
  switch (icon) {
    case icon_caution:
      return GTK_MESSAGE_WARNING;
    case icon_stop:
      return GTK_MESSAGE_ERROR;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// The state of one open dialog; freed when the dialog is destroyed.
struct OpenDialog {
  std::function<void(int)> done;
  int dismissed = answer_cancel;
  guint timer = 0;
};

gboolean on_timeout(gpointer data) {
  auto* dialog = static_cast<GtkDialog*>(data);
  auto* state = static_cast<OpenDialog*>(g_object_get_data(G_OBJECT(dialog), "qrl-state"));
  state->timer = 0;
  gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_REMOVE;
}

void on_response(GtkDialog* dialog, int response, gpointer) {
  auto* state = static_cast<OpenDialog*>(g_object_get_data(G_OBJECT(dialog), "qrl-state"));
  if (state->timer) g_source_remove(state->timer);
  state->timer = 0;
  const int answer = response > 0 ? response : state->dismissed;
  std::function<void(int)> done = std::move(state->done);
  open_dialogs().erase(dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(answer);
}

// Adds the buttons (with mnemonics, so Alt+letter presses them), shows the
// dialog modal and above other windows, and arms the time-out.
void run_dialog(GtkWidget* widget, const std::vector<button_choice>& buttons, int dismissed,
                int timeout_seconds, std::function<void(int)> done) {
  GtkDialog* dialog = GTK_DIALOG(widget);
  for (const button_choice& choice : buttons)
    gtk_dialog_add_button(dialog, ("_" + choice.label).c_str(), choice.answer);
  if (!buttons.empty()) gtk_dialog_set_default_response(dialog, buttons.front().answer);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  auto* state = new OpenDialog{std::move(done), dismissed, 0};
  g_object_set_data_full(G_OBJECT(dialog), "qrl-state", state,
                         [](gpointer data) { delete static_cast<OpenDialog*>(data); });
  if (timeout_seconds > 0)
    state->timer = g_timeout_add_seconds(static_cast<guint>(timeout_seconds), on_timeout, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  open_dialogs().insert(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void show_dialog(const DialogRequest& request, std::function<void(int)> done) {
  if (g_closing) {
    done(request.dismissed);
    return;
  }
  const bool has_header = !request.title.empty() && *valid_or_empty(request.title);
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, message_type(request.icon), GTK_BUTTONS_NONE, "%s",
      has_header ? valid_or_empty(request.title) : valid_or_empty(request.text));
  if (has_header)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             valid_or_empty(request.text));
  gtk_window_set_title(GTK_WINDOW(dialog),
                       valid_or_empty(has_header ? request.title : request.window_title));
  run_dialog(dialog, request.buttons, request.dismissed, request.timeout_seconds, std::move(done));
}

void show_banner_dialog(const std::string& title, const std::string& message,
                        const std::string& banner, std::function<void(bool)> done) {
  if (g_closing) {
    done(false);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", valid_or_empty(message));
  gtk_window_set_title(GTK_WINDOW(dialog), valid_or_empty(title));
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), valid_or_empty(banner),
                           -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  gtk_widget_set_size_request(scroller, k_banner_width, k_banner_height);
  gtk_widget_set_hexpand(scroller, TRUE);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_box_pack_end(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  gtk_widget_show_all(scroller);
  run_dialog(dialog, button_set(buttons_ok_cancel), answer_cancel, 0,
             [done = std::move(done)](int answer) { done(answer == answer_ok); });
}

void dismiss_all_dialogs() {
  g_closing = true;
  const std::set<GtkDialog*> dialogs = open_dialogs();
  for (GtkDialog* dialog : dialogs) gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
}

alert_presenter desktop_alert_presenter() {
  return [](const std::string& title, const std::string& text, int icon, int buttons, int,
            int timeout_seconds) {
    DialogRequest request{title, text, icon, button_set(buttons), answer_cancel, timeout_seconds};
    return await_on_ui<int>(
        [request](std::function<void(int)> done) { show_dialog(request, std::move(done)); });
  };
}

}  // namespace qrl::shell::desktop
