#pragma once

// The desktop's modal dialogs, drawn with GTK. Each is started on the UI
// thread and answers through a callback when the user (or its time-out)
// ends it, so the UI thread never waits inside a nested main loop; other
// threads wait with await_on_ui (UiThread.h). Texts that are not valid
// UTF-8 are left out of the dialog (GTK would refuse them).

#include "app/imessage.h"

#include <functional>
#include <string>
#include <vector>

namespace qrl::shell::desktop {

struct DialogRequest {
  std::string title;                   // the header (bold first line); empty: none
  std::string text;                    // the message below it
  int icon = icon_plain;               // imessage's icons: caution, stop, plain
  std::vector<button_choice> buttons;  // left to right; the first is the default
  int dismissed = answer_cancel;       // the answer of Escape, closing, the time-out
  int timeout_seconds = 0;             // 0: none
  std::string window_title = {};       // when there is no header
};

// Shows the dialog; done receives the answer of the pressed button.
void show_dialog(const DialogRequest& request, std::function<void(int)> done);

// The compliance banner: critical style, message, "OK" and "Cancel", and the
// banner text read-only in a scrolled view (350 x 450, resizable). done
// receives true exactly for "OK".
void show_banner_dialog(const std::string& title, const std::string& message,
                        const std::string& banner, std::function<void(bool)> done);

// Ends every dialog still open with its dismissal answer, and every one
// asked for later at once (the agent quits).
void dismiss_all_dialogs();

// The alert presenter of imessage for this front end: blocks the calling
// thread (never the UI thread, which runs the dialog) until the answer.
alert_presenter desktop_alert_presenter();

}  // namespace qrl::shell::desktop
