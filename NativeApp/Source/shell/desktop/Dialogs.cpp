#include "shell/desktop/Dialogs.h"

#include "logging/NativeAppLogging.h"
#include "shell/desktop/UiThread.h"

#include <memory>
#include <set>
#include <utility>

namespace qrl::shell::desktop {
namespace {

// Set once the agent quits: dialogs asked for after that answer at once.
bool g_closing = false;

dialog_forwarder& forwarder() {
  static dialog_forwarder instance;
  return instance;
}

dialog_drawer& drawer() {
  static dialog_drawer instance;
  return instance;
}

// A dialog not answered yet, here or in another program: answered once,
// whichever comes first of its answer and dismiss_all_dialogs.
struct Pending {
  std::function<void(int)> done;
  int dismissed;
  std::function<void()> close;  // drawn here; empty when forwarded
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
  auto dialog = std::make_shared<Pending>(Pending{std::move(done), request.dismissed, {}});
  pending().insert(dialog);
  if (forwarder() && forwarder()(request, answer_once(dialog))) return;
  if (drawer()) dialog->close = drawer()(request, answer_once(dialog));
  if (dialog->close || !pending().count(dialog)) return;
  // Nothing could draw it (the windows module missing, or the display
  // gone): the log keeps what the user was not shown.
  QRL_WARNING("a dialog could not be shown: %s %s", request.title.c_str(), request.text.c_str());
  answer_once(dialog)(request.dismissed);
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

void set_dialog_drawer(dialog_drawer drawer_) {
  drawer() = std::move(drawer_);
}

void set_dialog_forwarder(dialog_forwarder forwarder_) {
  forwarder() = std::move(forwarder_);
}

void dismiss_all_dialogs() {
  g_closing = true;
  const std::set<std::shared_ptr<Pending>> dialogs = pending();
  for (const std::shared_ptr<Pending>& dialog : dialogs) {
    if (dialog->close && pending().count(dialog)) {
      // The drawer answers it as it goes.
      dialog->close();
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
