/*
 * Builds messages line by line and shows them through one process-wide alert presenter that a
 * front end installs. A static mutex guards that presenter: show_alert copies it under the lock
 * and calls the copy after releasing it. When no alert is forced and "message_box" is false, show
 * only logs each non-empty line, writes it to the breadcrumb file and returns the default answer.
 */
#include "app/imessage.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "product/PlatformInfo.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qrl {
namespace {

std::mutex& presenter_lock() {
  static std::mutex lock;
  return lock;
}

alert_presenter& presenter() {
  static alert_presenter instance;
  return instance;
}

// The platform message: shows through the front end's presenter.
class platform_message : public imessage {
 public:
  explicit platform_message(std::string title) : imessage(std::move(title)) {}

  int show_alert(int icon, int buttons, int default_answer, int timeout_seconds) override {
    alert_presenter show;
    {
      std::lock_guard<std::mutex> lock(presenter_lock());
      // The presenter is copied under the lock and called outside it, so an alert waiting on the
      // user holds no lock, and set_alert_presenter can still run meanwhile.
      show = presenter();
    }
    if (!show) return default_answer;
    return show(title(), text(), icon, buttons, default_answer, timeout_seconds);
  }
};

}  // namespace

std::shared_ptr<imessage> imessage::add(const std::string& line) {
  _lines.push_back(line);
  return shared_from_this();
}

std::shared_ptr<imessage> imessage::add_formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  // vasprintf allocates the buffer. When it fails, the length is negative, no line is added and
  // nothing is freed.
  const int length = vasprintf(&text, format, args);
  va_end(args);
  if (length >= 0) {
    _lines.emplace_back(text, static_cast<size_t>(length));
    std::free(text);
  }
  return shared_from_this();
}

std::string imessage::text() const {
  std::string joined;
  for (size_t i = 0; i < _lines.size(); ++i) {
    if (i > 0) joined += "\n";
    joined += _lines[i];
  }
  return joined;
}

int imessage::show(int icon, int buttons, int default_answer, int timeout_seconds, bool force) {
  try {
    scoped_os_logger trace("imessage::show");
    // The configuration can only force an alert on. It never turns off one the caller forced.
    if (app_config().getBool("message_box", false)) force = true;
    if (!force) {
      for (const std::string& line : _lines) {
        // Empty lines are skipped in the log and breadcrumb path only. An alert still shows them
        // through text().
        if (line.empty()) continue;
        QRL_INFO("%s", line.c_str());
        write_breadcrumb(line);
      }
      return default_answer;
    }
    return show_alert(icon, buttons, default_answer, timeout_seconds);
  } catch (...) {
    // Any failure, including one inside the presenter, answers answer_ok rather than the caller's
    // default.
    return answer_ok;
  }
}

void set_alert_presenter(alert_presenter show) {
  std::lock_guard<std::mutex> lock(presenter_lock());
  presenter() = std::move(show);
}

std::vector<button_choice> button_set(int buttons) {
  switch (buttons) {
    case buttons_ok_cancel:
      return {{"OK", answer_ok}, {"Cancel", answer_cancel}};
    case buttons_yes_no:
      return {{"Yes", answer_yes}, {"No", answer_no}};
    case buttons_yes_no_cancel:
      return {{"Yes", answer_yes}, {"No", answer_no}, {"Cancel", answer_cancel}};
    // Covers buttons_ok and any value outside the enumeration.
    default:
      return {{"OK", answer_ok}};
  }
}

std::string application_name() {
  return app_config().getString("Resources.Application_Name", brand_display_name() + " Connect");
}

std::shared_ptr<imessage> create_message(const std::string& first_line) {
  auto message = std::make_shared<platform_message>(application_name());
  if (!first_line.empty()) message->add(first_line);
  return message;
}

}  // namespace qrl
