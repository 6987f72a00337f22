#pragma once

// The desktop's modal dialogs. Each is started on the UI thread and answers
// through a callback when the user (or its time-out) ends it, so the UI
// thread never waits inside a nested main loop; other threads wait with
// await_on_ui (UiThread.h).
//
// A dialog belongs to the window the user works in: while the sign-in
// window shows, its program shows the dialog above it (set_dialog_forwarder);
// else the windows module draws it (set_dialog_drawer), transient for the
// agent's own window that shows, else standing alone, above other windows.
// No GTK here: a dialog the sign-in window shows never loads it.

#include "shell/desktop/DialogRequest.h"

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

// Draws a dialog in this process and answers as show_dialog does; what it
// returns ends the dialog at once with its dismissed answer (once answered,
// nothing). Without a drawer (or when it returns nothing) dialogs that no
// other program shows answer at once with their dismissed answer.
using dialog_drawer = std::function<std::function<void()>(const DialogRequest& request,
                                                          std::function<void(int)> done)>;
void set_dialog_drawer(dialog_drawer drawer);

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
