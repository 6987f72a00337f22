#include "shell/desktop/Dialogs.h"

#include "shell/desktop/UiThread.h"

#include <memory>
#include <set>
#include <utility>

namespace qrl::shell::desktop {
namespace {

// Set once the agent quits: dialogs asked for after that answer at once.
bool g_closing = false;
GtkWindow* g_parent = nullptr;
std::string g_icon_file;  // not loaded yet

dialog_forwarder& forwarder() {
  static dialog_forwarder instance;
  return instance;
}

// A dialog not answered yet, here or in another program: answered once,
// whichever comes first of its answer and dismiss_all_dialogs.
struct Pending {
  std::function<void(int)> done;
  int dismissed;
  GtkDialog* dialog;  // shown here; null when forwarded
};

std::set<std::shared_ptr<Pending>>& pending() {
  static std::set<std::shared_ptr<Pending>> dialogs;
  return dialogs;
}

std::function<void(int)> answer_once(const std::shared_ptr<Pending>& dialog) {
  return [dialog](int answer) {
    if (!pending().erase(dialog)) return;
    std::function<void(int)> done = std::move(dialog->done);
    if (done) done(answer);
  };
}

}  // namespace

void show_dialog(const DialogRequest& request, std::function<void(int)> done) {
  if (g_closing) {
    done(request.dismissed);
    return;
  }
  auto dialog = std::make_shared<Pending>(Pending{std::move(done), request.dismissed, nullptr});
  pending().insert(dialog);
  if (forwarder() && forwarder()(request, answer_once(dialog))) return;
  load_window_icon();
  dialog->dialog = show_dialog_window(request, g_parent, answer_once(dialog));
}

void show_banner_dialog(const std::string& window_title, const std::string& heading,
                        const std::string& message, const std::string& banner,
                        std::function<void(bool)> done) {
  DialogRequest request;
  request.title = heading;
  request.text = message;
  request.icon = icon_stop;
  // Accepting answers as "OK" would, declining as "Cancel".
  request.buttons = {{"Accept", answer_ok}, {"Decline", answer_cancel}};
  request.window_title = window_title;
  request.details = banner;
  show_dialog(request, [done = std::move(done)](int answer) { done(answer == answer_ok); });
}

void set_dialog_parent(GtkWindow* parent) {
  g_parent = parent;
}

void set_window_icon(const std::string& file) {
  g_icon_file = file;
}

void load_window_icon() {
  const std::string file = std::exchange(g_icon_file, {});
  if (!file.empty()) gtk_window_set_default_icon_from_file(file.c_str(), nullptr);
}

void set_dialog_forwarder(dialog_forwarder forwarder_) {
  forwarder() = std::move(forwarder_);
}

void dismiss_all_dialogs() {
  g_closing = true;
  const std::set<std::shared_ptr<Pending>> dialogs = pending();
  for (const std::shared_ptr<Pending>& dialog : dialogs) {
    if (dialog->dialog && pending().count(dialog)) {
      // Its response handler answers it, and destroys it.
      gtk_dialog_response(dialog->dialog, GTK_RESPONSE_DELETE_EVENT);
      continue;
    }
    answer_once(dialog)(dialog->dismissed);
  }
}

alert_presenter desktop_alert_presenter() {
  return [](const std::string& title, const std::string& text, int icon, int buttons, int,
            int timeout_seconds) {
    DialogRequest request{title,           text, icon, button_set(buttons), answer_cancel,
                          timeout_seconds, title};
    return await_on_ui<int>(
        [request](std::function<void(int)> done) { show_dialog(request, std::move(done)); });
  };
}

}  // namespace qrl::shell::desktop
