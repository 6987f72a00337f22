#pragma once

// The desktop's modal dialogs. Each is started on the UI thread and answers
// through a callback when the user (or its time-out) ends it, so the UI
// thread never waits inside a nested main loop; other threads wait with
// await_on_ui (UiThread.h).
//
// A dialog belongs to the window the user works in: while the sign-in
// window shows, its program shows the dialog above it (set_dialog_forwarder);
// else it is transient for the agent's own window that shows
// (set_dialog_parent), else it stands alone, above other windows.

#include "shell/desktop/DialogView.h"

#include <functional>
#include <string>

namespace qrl::shell::desktop {

// Shows the dialog; done receives the answer of the pressed button, or the
// request's dismissed answer.
void show_dialog(const DialogRequest& request, std::function<void(int)> done);

// The compliance banner: the stop icon, heading and message, "Accept" and
// "Decline", and the banner text read-only in a scrolled view (350 x 450,
// resizable). done receives true exactly for "Accept".
void show_banner_dialog(const std::string& window_title, const std::string& heading,
                        const std::string& message, const std::string& banner,
                        std::function<void(bool)> done);

// The agent's window dialogs are transient for while it shows (nullptr:
// none). The window must call it again with nullptr before it goes.
void set_dialog_parent(GtkWindow* parent);

// The icon of the agent's own windows and dialogs, read from `file` only
// when the first of them is made (load_window_icon): read at once, the SVG
// loader (some 6 MB) would stay in an agent that never shows a window.
void set_window_icon(const std::string& file);
void load_window_icon();

// Shows a dialog in another program's window (the sign-in window's), or
// answers false when none shows. done is then called once, with the answer
// or with the dismissed answer when that window goes first.
using dialog_forwarder =
    std::function<bool(const DialogRequest& request, std::function<void(int)> done)>;
void set_dialog_forwarder(dialog_forwarder forwarder);

// Ends every dialog still open with its dismissal answer, and every one
// asked for later at once (the agent quits).
void dismiss_all_dialogs();

// The alert presenter of imessage for this front end: blocks the calling
// thread (never the UI thread, which runs the dialog) until the answer.
alert_presenter desktop_alert_presenter();

}  // namespace qrl::shell::desktop
