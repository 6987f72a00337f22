/*
 * Builds and runs the status window in GTK: a grid of heading and value rows above a row of
 * buttons, plus a modal dialog for printing a test label. Every widget pointer and piece of state
 * lives in one Parts object, which StatusWindow holds by shared_ptr. Timers, dialog handlers and
 * worker threads keep only weak_ptrs to it, so a result posted back after the window is destroyed
 * finds nothing and is dropped. present() refreshes the live values, starts a half-second timer
 * and lists the printers on a worker thread. The test label takes two worker trips: one lists the
 * printers for the picker, the other prints; each posts its result back with post_to_ui.
 */
#include "shell/desktop/StatusWindow.h"

#include "print_helper/PrintHelperBackend.h"
#include "printing/TestLabel.h"
#include "shell/ThreadList.h"
#include "shell/desktop/GtkWindows.h"
#include "shell/desktop/UiThread.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace qrl::shell::desktop {
namespace {

// Twice a second: the weight follows the scale as a person watches it.
constexpr guint k_refresh_ms = 500;

// A heading and its value, the value labelled by the heading for screen
// readers. Values can be selected (and so copied) and reached with Tab.
GtkWidget* add_row(GtkGrid* grid, int row, const char* heading) {
  // The heading is dimmed and aligned top-left so it lines up with the first line of a value that
  // wraps. The relations go both ways, so an assistive tool can move from heading to value and
  // back. Only the value label is returned; a caller that needs the heading fetches it from the
  // grid.
  GtkWidget* name = gtk_label_new(heading);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_label_set_yalign(GTK_LABEL(name), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(name), "dim-label");
  GtkWidget* value = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(value), 0);
  gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
  gtk_label_set_selectable(GTK_LABEL(value), TRUE);
  gtk_widget_set_hexpand(value, TRUE);
  gtk_grid_attach(grid, name, 0, row, 1, 1);
  gtk_grid_attach(grid, value, 1, row, 1, 1);
  AtkObject* value_object = gtk_widget_get_accessible(value);
  AtkObject* name_object = gtk_widget_get_accessible(name);
  atk_object_add_relationship(value_object, ATK_RELATION_LABELLED_BY, name_object);
  atk_object_add_relationship(name_object, ATK_RELATION_LABEL_FOR, value_object);
  return value;
}

// The accessible name is set explicitly rather than taken from the mnemonic label, which contains
// the underscore marker.
GtkWidget* add_button(GtkWidget* box, const char* mnemonic, const char* accessible_name) {
  GtkWidget* button = gtk_button_new_with_mnemonic(mnemonic);
  atk_object_set_name(gtk_widget_get_accessible(button), accessible_name);
  gtk_container_add(GTK_CONTAINER(box), button);
  return button;
}

// A non-empty problem takes precedence over any list. Otherwise each printer gets one line, with
// no newline before the first. Example: A (default) with paper "4x6" and B with no paper give "A
// (default): 4x6\nB: default paper unknown".
std::string printers_text(const std::vector<StatusPrinter>& printers, const std::string& problem) {
  if (!problem.empty()) return "cannot be listed: " + problem;
  if (printers.empty()) return "none";
  std::string text;
  for (const StatusPrinter& printer : printers)
    text += (text.empty() ? "" : "\n") + printer.name + (printer.is_default ? " (default)" : "") +
            ": " + (printer.paper.empty() ? "default paper unknown" : printer.paper);
  return text;
}

// An empty scale name gives "none" and ignores the weight entirely.
std::string scale_text(const std::string& name, int32_t weight) {
  return name.empty() ? "none" : name + ", " + weight_text(weight);
}

}  // namespace

// The state is shared by the window's signal handlers, the refresh timer and completions from
// worker threads. It is owned by StatusWindow's shared_ptr, so those callers can test through a
// weak_ptr whether it still exists. The state field decides which handler the sign button calls.
// refresh is the timer's source id, or 0 when no timer is running. reading_printers stops printer
// listings from overlapping.
struct StatusWindow::Parts {
  Handlers handlers;
  std::string app_name;
  GtkWidget* window = nullptr;
  GtkWidget* session = nullptr;
  GtkWidget* printers = nullptr;
  GtkWidget* scale = nullptr;
  GtkWidget* last_print = nullptr;
  GtkWidget* test_label = nullptr;
  GtkWidget* test_label_heading = nullptr;
  GtkWidget* sign_button = nullptr;
  GtkWidget* test_button = nullptr;
  sign_in_state state = sign_in_state::signed_out;
  guint refresh = 0;
  bool reading_printers = false;
  ThreadList* threads = nullptr;  // StatusWindow's, joined at its end

  void refresh_live();
  void read_printers(const std::shared_ptr<Parts>& self);
  void pick_test_label(const std::shared_ptr<Parts>& self);
  void print_test_label(const std::shared_ptr<Parts>& self, const std::string& printer,
                        const std::string& paper);
};

// With no read_live handler, the default AgentStatus is shown. A label is rewritten only when its
// text changed, so each tick leaves unchanged labels alone.
void StatusWindow::Parts::refresh_live() {
  AgentStatus status;
  if (handlers.read_live) handlers.read_live(status);
  const std::string scale_line = scale_text(status.scale_name, status.weight);
  if (scale_line != gtk_label_get_text(GTK_LABEL(scale)))
    gtk_label_set_text(GTK_LABEL(scale), scale_line.c_str());
  const std::string print_line = print_result_text(status.last_print, status.last_print_time);
  if (print_line != gtk_label_get_text(GTK_LABEL(last_print)))
    gtk_label_set_text(GTK_LABEL(last_print), print_line.c_str());
}

// Repeated present() calls start at most one listing at a time; the flag is cleared only by the
// posted result. The "reading…" placeholder appears only while the label is still empty, that is,
// on the first read. Later reads keep the old text until the new text arrives.
void StatusWindow::Parts::read_printers(const std::shared_ptr<Parts>& self) {
  if (reading_printers) return;
  reading_printers = true;
  if (*gtk_label_get_text(GTK_LABEL(printers)) == '\0')
    gtk_label_set_text(GTK_LABEL(printers), "reading\u2026");
  // Only a weak_ptr is captured, so a running listing never keeps Parts alive past the destructor.
  threads->start([weak = std::weak_ptr<Parts>(self)] {
    std::string problem;
    std::vector<StatusPrinter> list = list_printers(problem);
    // The text is formatted on the worker thread; the UI thread only sets it.
    post_to_ui([weak, text = printers_text(list, problem)] {
      if (auto parts = weak.lock()) {
        parts->reading_printers = false;
        gtk_label_set_text(GTK_LABEL(parts->printers), text.c_str());
      }
    });
  });
}

namespace {

// The picker of the test label: a printer and one of its papers.
struct Picker {
  GtkWidget* dialog;
  GtkWidget* printer;
  GtkWidget* paper;
  GtkWidget* note;
  // Row i of the printer combo shows list[i], because the combo is filled in list order; the
  // response handler relies on this index match.
  PrinterList list;
  bool gone = false;  // the dialog was closed: its widgets are no more
};

// The combo is cleared first, so changing the printer never leaves the previous printer's papers
// behind. When no printer row is active (index -1), the paper combo stays empty. The first entry
// has an empty id, which the response handler passes on to mean the printer's default paper. Each
// paper is shown by name, falling back to its id.
void fill_papers(Picker& picker) {
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(picker.paper));
  const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(picker.printer));
  if (chosen < 0 || size_t(chosen) >= picker.list.size()) return;
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(picker.paper), "", "The printer's default paper");
  for (const Paper& paper : picker.list[size_t(chosen)].papers)
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(picker.paper), paper.id.c_str(),
                              (paper.name.empty() ? paper.id : paper.name).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(picker.paper), 0);
}

GtkWidget* picker_row(GtkGrid* grid, int row, const char* mnemonic, GtkWidget* field) {
  GtkWidget* label = gtk_label_new_with_mnemonic(mnemonic);
  gtk_label_set_xalign(GTK_LABEL(label), 1);
  // Alt plus the label's underlined letter moves the focus to the combo.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(grid, label, 0, row, 1, 1);
  gtk_grid_attach(grid, field, 1, row, 1, 1);
  return label;
}

}  // namespace

// The dialog is modal and is destroyed together with the status window. Print stays disabled until
// a non-empty printer list arrives.
void StatusWindow::Parts::pick_test_label(const std::shared_ptr<Parts>& self) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Print Test Label", GTK_WINDOW(window),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_Print", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);
  auto* picker = new Picker{dialog,
                            gtk_combo_box_text_new(),
                            gtk_combo_box_text_new(),
                            gtk_label_new("Reading the printers\u2026"),
                            {}};
  // The Picker belongs to the dialog object and is deleted when that object is finalized. Because
  // of the extra reference taken below, that can happen after "destroy".
  g_object_set_data_full(G_OBJECT(dialog), "picker", picker,
                         [](gpointer data) { delete static_cast<Picker*>(data); });
  // The dialog object, and so the Picker, can outlive its widgets until the posted listing
  // releases its reference. That callback reads this flag to avoid touching destroyed combos.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Picker*>(data)->gone = true;
                   }),
                   picker);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  picker_row(GTK_GRID(grid), 0, "P_rinter", picker->printer);
  picker_row(GTK_GRID(grid), 1, "P_aper", picker->paper);
  gtk_label_set_xalign(GTK_LABEL(picker->note), 0);
  gtk_label_set_line_wrap(GTK_LABEL(picker->note), TRUE);
  gtk_grid_attach(GTK_GRID(grid), picker->note, 0, 2, 2, 1);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  gtk_widget_set_sensitive(picker->printer, FALSE);
  gtk_widget_set_sensitive(picker->paper, FALSE);
  g_signal_connect(picker->printer, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                     fill_papers(*static_cast<Picker*>(data));
                   }),
                   picker);
  // The heap copy is freed by the closure's destroy notify when the handler goes with the dialog.
  auto* weak = new std::weak_ptr<Parts>(self);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* picker = static_cast<Picker*>(g_object_get_data(G_OBJECT(dialog), "picker"));
        auto self = static_cast<std::weak_ptr<Parts>*>(data)->lock();
        // Only Print with the window still alive prints. Every response, Cancel or closing
        // included, destroys the dialog. A null active id becomes "", the default paper. A printer
        // index outside the list prints nothing.
        if (self && response == GTK_RESPONSE_ACCEPT) {
          const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(picker->printer));
          const char* paper = gtk_combo_box_get_active_id(GTK_COMBO_BOX(picker->paper));
          if (chosen >= 0 && size_t(chosen) < picker->list.size())
            self->print_test_label(self, picker->list[size_t(chosen)].id, paper ? paper : "");
        }
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Parts>*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  // The dialog may be gone (cancelled) before the printers come: it is
  // looked up again by a reference of its own.
  g_object_ref(dialog);
  // The dialog pointer captured here stays valid through the reference just taken; the print
  // backend is made anew for each listing.
  threads->start([dialog] {
    PrinterList list;
    std::string problem;
    const bool listed = test_label_printers(*print_helper::make_print_backend(), list, problem);
    post_to_ui([dialog, list = std::move(list), problem, listed]() mutable {
      auto* picker = static_cast<Picker*>(g_object_get_data(G_OBJECT(dialog), "picker"));
      // When the dialog is already gone, filling is skipped, but the unref below still runs.
      if (picker && !picker->gone) {
        picker->list = std::move(list);
        for (const Printer& printer : picker->list)
          gtk_combo_box_text_append_text(
              GTK_COMBO_BOX_TEXT(picker->printer),
              (printer.name.empty() ? printer.id : printer.name).c_str());
        const bool any = !picker->list.empty();
        // A failed listing shows its problem text. Otherwise the note shows the ruler advice when
        // there are printers, or the request to add one when there are none.
        gtk_label_set_text(GTK_LABEL(picker->note),
                           !listed ? problem.c_str()
                           : any   ? "The label shows rulers and both borders: they must measure "
                                     "true and lie on the label."
                                   : "There is no printer to print on. Add the label printer "
                                     "in the system's printer settings first.");
        gtk_widget_set_sensitive(picker->printer, any);
        gtk_widget_set_sensitive(picker->paper, any);
        gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, any);
        // The last printer flagged as default is preselected, otherwise the first. Example: [A,
        // B(default), C] gives 1. Setting the active row emits "changed", which fills the papers.
        if (any) {
          int chosen = 0;
          for (size_t i = 0; i < picker->list.size(); ++i)
            if (picker->list[i].is_default) chosen = int(i);
          gtk_combo_box_set_active(GTK_COMBO_BOX(picker->printer), chosen);
          gtk_widget_grab_focus(picker->printer);
        }
      }
      // This balances the g_object_ref above; when it is the last reference, the dialog is
      // finalized and the Picker deleted.
      g_object_unref(dialog);
    });
  });
}

// The first print reveals the hidden test-label row. The button stays disabled until the result is
// posted, so only one print runs at a time. If Parts is gone by then, the result is dropped.
void StatusWindow::Parts::print_test_label(const std::shared_ptr<Parts>& self,
                                           const std::string& printer, const std::string& paper) {
  gtk_widget_show(test_label_heading);
  gtk_widget_show(test_label);
  gtk_label_set_text(GTK_LABEL(test_label), "printing\u2026");
  gtk_widget_set_sensitive(test_button, FALSE);
  threads->start([weak = std::weak_ptr<Parts>(self), printer, paper] {
    const std::string line = print_test_label_line(printer, paper);
    post_to_ui([weak, line] {
      if (auto parts = weak.lock()) {
        gtk_label_set_text(GTK_LABEL(parts->test_label), line.c_str());
        gtk_widget_set_sensitive(parts->test_button, TRUE);
      }
    });
  });
}

// Example: "Demo" gives "Demo Status".
std::string StatusWindow::title_for(const std::string& app_name) {
  return app_name + " Status";
}

// The widgets are built once and hidden rather than destroyed when closed.
StatusWindow::StatusWindow(const std::string& app_name, Handlers handlers)
    : _threads(std::make_unique<ThreadList>()), _parts(std::make_shared<Parts>()) {
  Parts& parts = *_parts;
  parts.handlers = std::move(handlers);
  parts.app_name = app_name;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  parts.window = window;
  gtk_window_set_title(GTK_WINDOW(window), title_for(app_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 480, -1);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Closing hides it: it is made once and shown again.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // While it shows, the agent's dialogs (a sign-out question from its
  // button, an error) come up above it.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     set_dialog_parent(GTK_WINDOW(widget));
                   }),
                   nullptr);
  g_signal_connect(window, "unmap",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { set_dialog_parent(nullptr); }), nullptr);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                     // Escape hides the window like closing it; every other key propagates,
                     // because the handler returns FALSE.
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_add(GTK_CONTAINER(box), grid);
  parts.session = add_row(GTK_GRID(grid), 0, "Session");
  parts.printers = add_row(GTK_GRID(grid), 1, "Printers");
  parts.scale = add_row(GTK_GRID(grid), 2, "Scale");
  parts.last_print = add_row(GTK_GRID(grid), 3, "Last print");
  parts.test_label = add_row(GTK_GRID(grid), 4, "Test label");
  // add_row returns only the value, so the heading is fetched back from column 0, row 4 to hide
  // and show it with the value.
  parts.test_label_heading = gtk_grid_get_child_at(GTK_GRID(grid), 0, 4);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  gtk_container_add(GTK_CONTAINER(box), buttons);
  GtkWidget* log = add_button(buttons, "_Open Log Folder", "Open Log Folder");
  parts.test_button = add_button(buttons, "_Print Test Label\u2026", "Print Test Label");
  parts.sign_button = add_button(buttons, "_Sign In", "Sign In");
  GtkWidget* quit = add_button(buttons, "_Quit", "Quit");

  // These handlers take a plain pointer. The destructor destroys the window, and with it these
  // connections, before it resets Parts.
  Parts* raw = &parts;
  g_signal_connect(log, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<Parts*>(data);
                     if (self->handlers.open_log_folder) self->handlers.open_log_folder();
                   }),
                   raw);
  g_signal_connect(parts.sign_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<Parts*>(data);
                     // set_session keeps the state and the button label in step, so the button
                     // does what its label says.
                     const auto& handler = self->state == sign_in_state::signed_out
                                               ? self->handlers.sign_in
                                               : self->handlers.sign_out;
                     if (handler) handler();
                   }),
                   raw);
  g_signal_connect(quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<Parts*>(data);
                     if (self->handlers.quit) self->handlers.quit();
                   }),
                   raw);
  // The test button needs the shared_ptr itself for pick_test_label, so it locks a heap weak_ptr;
  // that copy is freed when the closure is destroyed.
  auto* weak = new std::weak_ptr<Parts>(_parts);
  g_signal_connect_data(
      parts.test_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        if (auto self = static_cast<std::weak_ptr<Parts>*>(data)->lock())
          self->pick_test_label(self);
      }),
      weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Parts>*>(data); },
      GConnectFlags(0));

  // Showing the box rather than the window keeps the window hidden until present(). The test-label
  // row is hidden after show_all, which would otherwise reveal it.
  gtk_widget_show_all(box);
  // The keyboard starts on the buttons, not inside the first value.
  gtk_window_set_focus(GTK_WINDOW(window), log);
  gtk_widget_hide(parts.test_label);
  gtk_widget_hide(parts.test_label_heading);
  parts.threads = _threads.get();
  // Sets the initial session text and the "Sign In" label with its accessible name.
  set_session(sign_in_state::signed_out, {});
}

// The timer is removed first, then the dialog parent is cleared and the window destroyed, which
// also destroys any open picker dialog. Parts is released before the threads are joined on the UI
// thread, so any result posted afterwards fails its weak lock.
StatusWindow::~StatusWindow() {
  if (_parts->refresh) g_source_remove(_parts->refresh);
  set_dialog_parent(nullptr);
  gtk_widget_destroy(_parts->window);
  // What the threads still post finds the parts gone and is dropped.
  _parts.reset();
  _threads->join_all();
}

bool StatusWindow::shown() const {
  return gtk_widget_get_visible(_parts->window);
}

void StatusWindow::present() {
  Parts& parts = *_parts;
  // The values are refreshed at once instead of after the first 500 ms tick.
  parts.refresh_live();
  // The timer is created only once and keeps running while the window is hidden, but it refreshes
  // only while the window is visible. It ends in the destructor or when its weak lock fails.
  if (!parts.refresh) {
    auto* weak = new std::weak_ptr<Parts>(_parts);
    parts.refresh = g_timeout_add_full(
        G_PRIORITY_DEFAULT, k_refresh_ms,
        [](gpointer data) -> gboolean {
          auto self = static_cast<std::weak_ptr<Parts>*>(data)->lock();
          if (!self) return G_SOURCE_REMOVE;
          if (gtk_widget_get_visible(self->window)) self->refresh_live();
          return G_SOURCE_CONTINUE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Parts>*>(data); });
  }
  parts.read_printers(_parts);
  gtk_window_present(GTK_WINDOW(parts.window));
}

void StatusWindow::set_session(sign_in_state state, const std::string& user) {
  Parts& parts = *_parts;
  parts.state = state;
  gtk_label_set_text(GTK_LABEL(parts.session), state_text(state, user).c_str());
  const bool signed_out = state == sign_in_state::signed_out;
  gtk_button_set_label(GTK_BUTTON(parts.sign_button), signed_out ? "_Sign In" : "_Sign Out");
  // The accessible name was set explicitly by add_button, so it must change with the label or it
  // would keep saying "Sign In".
  atk_object_set_name(gtk_widget_get_accessible(parts.sign_button),
                      signed_out ? "Sign In" : "Sign Out");
}

}  // namespace qrl::shell::desktop
