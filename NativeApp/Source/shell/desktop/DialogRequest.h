#pragma once

// A dialog of the desktop as the agent asks for it, drawn by the windows
// module (DialogView.h) in the agent or, while the sign-in window shows, by
// that window's program, to which it goes as one message of their channel.
// No GTK here: the agent's own front end never maps it until it draws.

#include "app/imessage.h"

#include <Poco/JSON/Object.h>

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

}  // namespace qrl::shell::desktop
