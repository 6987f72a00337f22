/*
 * Implements the GTK side of Windows: dialogs are drawn through show_dialog_window, transient for
 * a parent held in a file-wide pointer, and each draw returns a closer that dismisses its dialog
 * if it is still open.
 */
#include "shell/desktop/GtkWindows.h"

#include "shell/desktop/UiThread.h"

#include <gtk/gtk.h>

#include <memory>

namespace qrl::shell::desktop {
namespace {

// Written by set_dialog_parent and read at each draw_dialog call, so a dialog takes whichever
// parent is current when it is drawn.
GtkWindow* g_parent = nullptr;

class GtkDesktopWindows : public Windows {
 public:
  std::function<void()> show_dialog(const DialogRequest& request,
                                    std::function<void(int)> done) override {
    return draw_dialog(request, std::move(done));
  }
  std::unique_ptr<StatusWindow> make_status_window(const std::string& app_name,
                                                   StatusWindow::Handlers handlers) override {
    return std::make_unique<StatusWindow>(app_name, std::move(handlers));
  }
};

}  // namespace

std::function<void()> draw_dialog(const DialogRequest& request, std::function<void(int)> done) {
  // Null once the dialog has answered (it has destroyed itself by then).
  auto shown = std::make_shared<GtkDialog*>(nullptr);
  *shown = show_dialog_window(request, g_parent, [shown, done = std::move(done)](int answer) {
    *shown = nullptr;
    if (done) done(answer);
  });
  // After the answer the slot is null and the closer does nothing; before it, the closer makes the
  // dialog respond as if its window were closed.
  return [shown] {
    if (*shown) gtk_dialog_response(*shown, GTK_RESPONSE_DELETE_EVENT);
  };
}

void set_dialog_parent(GtkWindow* parent) {
  g_parent = parent;
}

Windows& gtk_windows() {
  // One instance for the whole process, built on the first call.
  static GtkDesktopWindows windows;
  return windows;
}

}  // namespace qrl::shell::desktop
