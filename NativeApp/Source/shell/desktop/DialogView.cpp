/*
 * Builds GTK alert dialogs from a DialogRequest and runs each one to a single answer. make_dialog
 * lays out the icon, texts, copy button, details view and buttons. show_dialog_window attaches a
 * ShownDialog as object data, starts an optional timer and connects the response and destroy
 * handlers. Whichever of those handlers comes first moves done out of the state, so done runs at
 * most once; the state is freed with the dialog object. Any text that fails UTF-8 validation is
 * shown as empty.
 */
#include "shell/desktop/DialogView.h"

namespace qrl::shell::desktop {
namespace {

// Width and height of the scrolled view of a long text, resizable with the
// dialog.
constexpr int k_details_width = 350;
constexpr int k_details_height = 450;
// Lines of the primary and secondary texts wrap at about this many
// characters, as the desktop's own alerts do.
constexpr int k_text_width_chars = 50;

// Returns a pointer into text itself, so it lives only as long as text does. Invalid UTF-8 gives
// "", which GTK accepts.
const char* valid_or_empty(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text.c_str()
                                                                                 : "";
}

// Wrapping at word or character boundaries lets a long address with no spaces still break. xalign
// and halign keep the text at the left edge.
GtkWidget* wrapped_label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), k_text_width_chars);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// address is the g_strdup copy made in make_dialog. It is owned by the signal connection and freed
// when that connection goes.
void copy_address(GtkButton* button, gpointer address) {
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(button), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, static_cast<const char*>(address), -1);
  // Kept after this program ends where a clipboard manager runs.
  gtk_clipboard_store(clipboard);
}

// A read-only text without a cursor. Lines wrap, so there is never a horizontal bar, and the
// vertical bar always shows. The size request is a minimum; the expand flags let the view grow
// when the window, which is resizable only with details, is enlarged.
GtkWidget* details_view(const std::string& details) {
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), valid_or_empty(details),
                           -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroller, k_details_width, k_details_height);
  gtk_widget_set_hexpand(scroller, TRUE);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  return scroller;
}

// The state of one shown dialog; freed with the dialog.
struct ShownDialog {
  // Emptied once the answer is given, so a second handler finds nothing to call.
  std::function<void(int)> done;
  // The answer for every response that is not a button's own.
  int dismissed = answer_cancel;
  // Id of the time-out source; 0 when there is none or it has already run or been removed.
  guint timer = 0;
};

// The key must match the one set in show_dialog_window. on_destroy checks for null.
ShownDialog* state_of(GtkDialog* dialog) {
  return static_cast<ShownDialog*>(g_object_get_data(G_OBJECT(dialog), "qrl-dialog"));
}

gboolean on_timeout(gpointer data) {
  auto* dialog = static_cast<GtkDialog*>(data);
  // Cleared first: the source ends by returning G_SOURCE_REMOVE, so on_response must not remove it
  // again.
  state_of(dialog)->timer = 0;
  // A negative response, which on_response turns into the dismissed answer.
  gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_REMOVE;
}

void on_response(GtkDialog* dialog, int response, gpointer) {
  ShownDialog* state = state_of(dialog);
  if (state->timer) g_source_remove(state->timer);
  state->timer = 0;
  // Button answers pass only when above 0. Escape, closing and the time-out give negative
  // responses, and so does any answer of 0 or below, which comes back as dismissed.
  const int answer = response > 0 ? response : state->dismissed;
  // Moved out and cleared before the destroy, because gtk_widget_destroy emits "destroy" and
  // on_destroy would otherwise call done a second time with the dismissed answer.
  std::function<void(int)> done = std::move(state->done);
  state->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Runs after the destroy, so done never sees the dialog alive.
  if (done) done(answer);
}

// Destroyed without an answer (with its parent window): dismissed.
void on_destroy(GtkWidget* widget, gpointer) {
  // Reached after on_response only with done already empty. Otherwise, for example when the parent
  // window closes, the answer is the dismissed one.
  ShownDialog* state = state_of(GTK_DIALOG(widget));
  if (!state || !state->done) return;
  if (state->timer) g_source_remove(state->timer);
  state->timer = 0;
  std::function<void(int)> done = std::move(state->done);
  state->done = nullptr;
  done(state->dismissed);
}

}  // namespace

GtkDialog* show_dialog_window(const DialogRequest& request, GtkWindow* parent,
                              std::function<void(int)> done) {
  GtkDialog* dialog = GTK_DIALOG(make_dialog(request, parent));
  auto* state = new ShownDialog{std::move(done), request.dismissed, 0};
  // The destroy notify deletes the state when the object's data goes, so no one else frees it.
  g_object_set_data_full(G_OBJECT(dialog), "qrl-dialog", state,
                         [](gpointer data) { delete static_cast<ShownDialog*>(data); });
  // Whole seconds only; 0 or a negative value sets no timer.
  if (request.timeout_seconds > 0)
    state->timer =
        g_timeout_add_seconds(static_cast<guint>(request.timeout_seconds), on_timeout, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

// icon_plain and any unknown value give "". If the theme lacks the plain name but has its
// "-symbolic" form, that form is returned; for example, icon_stop on a symbolic-only theme gives
// "dialog-error-symbolic". Otherwise the plain name is returned.
std::string dialog_icon_name(int icon) {
  const char* name = nullptr;
  switch (icon) {
    case icon_caution:
      name = "dialog-warning";
      break;
    case icon_stop:
      name = "dialog-error";
      break;
    case icon_question:
      name = "dialog-question";
      break;
    default:
      return {};
  }
  // Themes that draw only symbolic icons (Adwaita's recent ones) have the
  // name with "-symbolic" alone.
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme && !gtk_icon_theme_has_icon(theme, name)) {
    const std::string symbolic = std::string(name) + "-symbolic";
    if (gtk_icon_theme_has_icon(theme, symbolic.c_str())) return symbolic;
  }
  return name;
}

GtkWidget* make_dialog(const DialogRequest& request, GtkWindow* parent) {
  // Without a header bar the buttons sit in the action area below the texts.
  GtkWidget* widget = GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr));
  GtkDialog* dialog = GTK_DIALOG(widget);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, valid_or_empty(request.window_title));
  gtk_window_set_modal(window, TRUE);
  // Resizable only when there are details, so that only the scrolled view has room to grow.
  gtk_window_set_resizable(window, !request.details.empty());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (parent) {
    gtk_window_set_transient_for(window, parent);
    // Destroyed with its parent, on_destroy then answers with the dismissed value.
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    // From the tray, nothing else of the program shows: above the others,
    // so that it is not lost behind them.
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  // A screen reader reads it as an alert, as the desktop's own.
  atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_ALERT);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  const std::string icon = dialog_icon_name(request.icon);
  if (!icon.empty()) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon.c_str(), GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 48);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_hexpand(column, TRUE);
  // A title that is empty or not valid UTF-8 leaves out the bold line. The escaping prints
  // characters such as "<" and "&" in the title literally instead of reading them as markup.
  if (*valid_or_empty(request.title)) {
    GtkWidget* primary = wrapped_label(nullptr);
    char* markup = g_markup_printf_escaped("<span weight=\"bold\" size=\"larger\">%s</span>",
                                           request.title.c_str());
    gtk_label_set_markup(GTK_LABEL(primary), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(column), primary, FALSE, FALSE, 0);
  }
  // Always packed, even for an empty text.
  GtkWidget* secondary = wrapped_label(valid_or_empty(request.text));
  gtk_box_pack_start(GTK_BOX(column), secondary, FALSE, FALSE, 0);
  if (!request.address.empty() && *valid_or_empty(request.address)) {
    // The address can be selected, or copied whole.
    gtk_label_set_selectable(GTK_LABEL(secondary), TRUE);
    GtkWidget* copy = gtk_button_new_with_mnemonic("C_opy Address");
    gtk_widget_set_halign(copy, GTK_ALIGN_START);
    // A copy owned by the click handler, freed by the destroy notify below when the connection
    // goes.
    gchar* address = g_strdup(request.address.c_str());
    g_signal_connect_data(
        copy, "clicked", G_CALLBACK(copy_address), address,
        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(column), copy, FALSE, FALSE, 0);
  }
  if (!request.details.empty())
    gtk_box_pack_start(GTK_BOX(column), details_view(request.details), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), row, TRUE, TRUE, 0);
  // Only the content is shown here; the window itself is shown by the caller, as
  // show_dialog_window does with gtk_window_present.
  gtk_widget_show_all(row);

  // The desktop's order: the affirmative default rightmost, so added last.
  GtkWidget* default_button = nullptr;
  // Added in reverse, so the first request button goes in last and sits rightmost. For {Accept,
  // Decline}, Decline goes first, and Accept ends up rightmost, as default_button, and focused.
  // The leading "_" makes each label's first character its Alt mnemonic.
  for (auto choice = request.buttons.rbegin(); choice != request.buttons.rend(); ++choice)
    default_button = gtk_dialog_add_button(
        dialog, ("_" + std::string(valid_or_empty(choice->label))).c_str(), choice->answer);
  // With no buttons there is no default, and only Escape, closing or the time-out ends the dialog.
  if (default_button) {
    gtk_dialog_set_default_response(dialog, request.buttons.front().answer);
    // The suggested-action style is added only when there is another choice to set the default
    // apart from.
    if (request.buttons.size() > 1)
      gtk_style_context_add_class(gtk_widget_get_style_context(default_button), "suggested-action");
    gtk_widget_grab_focus(default_button);
  }
  return widget;
}

}  // namespace qrl::shell::desktop
