#pragma once

// One dialog of the desktop as GTK draws it, in the agent and in the
// sign-in window's program alike (which shows the agent's dialogs above its
// window, so that they are transient for it on X11 and Wayland without
// handing window ids between processes). It follows the desktop's alert
// layout: the icon of its kind, a bold primary text and a secondary text,
// buttons named by their action in the desktop's order (the default, the
// affirmative one, on the right, Cancel on its left), Enter for the default
// and Escape for the cancel answer, Alt + the underlined letter for each.

#include "app/imessage.h"

#include <Poco/JSON/Object.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace qrl::shell::desktop {

// A question to the user (dialog-question); the other icons are imessage's:
// caution (dialog-warning), stop (dialog-error), plain (none).
constexpr int icon_question = 3;

struct DialogRequest {
  std::string title;                   // the primary text (bold); empty: none
  std::string text;                    // the secondary text below it
  int icon = icon_plain;               // imessage's icons and icon_question
  std::vector<button_choice> buttons;  // the default (affirmative) one first
  int dismissed = answer_cancel;       // the answer of Escape, closing, the time-out
  int timeout_seconds = 0;             // 0: none
  std::string window_title = {};       // the window's title: the program's name
  // A web address the text gives: the text can be selected, and a "Copy
  // Address" button puts it on the clipboard.
  std::string address = {};
  // A long text to read (the terms of a sign-in), read-only in a scrolled
  // view that grows with the dialog.
  std::string details = {};
};

// The request as one message of the sign-in window's channel, and back.
Poco::JSON::Object dialog_message(const DialogRequest& request);
DialogRequest dialog_request(const Poco::JSON::Object& message);

// Makes the dialog, not yet shown: modal, transient for parent (may be
// null), its buttons' responses their answers. Texts that are not valid
// UTF-8 are left out (GTK would refuse them).
GtkWidget* make_dialog(const DialogRequest& request, GtkWindow* parent);

// Makes the dialog and shows it; done receives the answer once it ends: the
// pressed button's, or dismissed for Escape, closing, the time-out and
// gtk_dialog_response(GTK_RESPONSE_DELETE_EVENT). The dialog destroys itself
// then, before done is called.
GtkDialog* show_dialog_window(const DialogRequest& request, GtkWindow* parent,
                              std::function<void(int)> done);

// The icon name of an icon value on this desktop's theme ("" for plain).
std::string dialog_icon_name(int icon);

}  // namespace qrl::shell::desktop
