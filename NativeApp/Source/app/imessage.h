#pragma once

// A user-facing message collected line by line, then either shown in a modal
// alert (when "message_box" is true or the caller forces it) or written to
// the log and the breadcrumb file, answering with the default.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrl {

enum message_icon { icon_plain = 0, icon_caution = 1, icon_stop = 2 };
enum message_buttons {
  buttons_ok = 1,
  buttons_ok_cancel = 2,
  buttons_yes_no = 3,
  buttons_yes_no_cancel = 4
};
enum message_answer { answer_ok = 1, answer_cancel = 2, answer_yes = 3, answer_no = 4 };

class imessage : public std::enable_shared_from_this<imessage> {
 public:
  virtual ~imessage() = default;

  std::shared_ptr<imessage> add(const std::string& line);
  std::shared_ptr<imessage> add_formatted(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  std::string text() const;  // lines joined by "\n"
  const std::string& title() const { return _title; }
  const std::vector<std::string>& lines() const { return _lines; }

  // Never throws: any failure answers 1.
  int show(int icon, int buttons, int default_answer, int timeout_seconds, bool force);

  // Shows the alert and waits for the answer (2 on time-out or dismissal).
  virtual int show_alert(int icon, int buttons, int default_answer, int timeout_seconds) = 0;

 protected:
  explicit imessage(std::string title) : _title(std::move(title)) {}

 private:
  std::string _title;
  std::vector<std::string> _lines;
};

// How a front end shows an alert: (title, text, icon, buttons, default answer,
// time-out) -> answer. Installed once by the front end before the
// application runs; without one, show_alert answers the default.
using alert_presenter =
    std::function<int(const std::string& title, const std::string& text, int icon, int buttons,
                      int default_answer, int timeout_seconds)>;
void set_alert_presenter(alert_presenter presenter);

// The button labels and answers of a button set, default button first.
struct button_choice {
  std::string label;
  int answer;
};
std::vector<button_choice> button_set(int buttons);

// The program's one name, as the user sees it in its windows, dialogs,
// menu and messages: "Resources.Application_Name", by default the brand's
// name and " Connect" ("Quorlin Connect", "Belvane Connect"), which is also
// the name of its application-menu entry.
std::string application_name();

// A new message titled by application_name(), holding first_line when it is
// not empty.
std::shared_ptr<imessage> create_message(const std::string& first_line);

}  // namespace qrl
