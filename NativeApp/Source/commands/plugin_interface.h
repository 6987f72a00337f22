#pragma once

// The plug-in interface: one operation per plug-in command, plus those the
// session calls directly. Printer and tray numbers are 1-based here.
//
// Threads: commands run on the session's request thread; receivers may be
// added and removed from any thread.

#include "platform/PrintBackend.h"  // PrinterWatch: whoever includes this destroys one

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qrl {

class scale_update_receiver;

namespace npapi {

class plugin_exception : public std::runtime_error {
 public:
  plugin_exception(const std::string& message, int32_t code)
      : std::runtime_error(message), _code(code) {}
  int32_t code() const { return _code; }

 private:
  int32_t _code;
};

class missing_plugin_exception : public plugin_exception {
 public:
  explicit missing_plugin_exception(int32_t found_mask)
      : plugin_exception("One or more plug-ins could not be found", found_mask) {}
};

class not_implemented_exception : public plugin_exception {
 public:
  explicit not_implemented_exception(const std::string& command)
      : plugin_exception("Method not implemented: " + command, 0) {}
};

using log_function = void (*)(int type, const char* text);

class plugin_interface {
 public:
  virtual ~plugin_interface() = default;

  // The code check_plugins reports: 0 when every plug-in is there.
  int32_t missing_plugin_code() const { return _missing_plugin_code; }

  virtual bool is_initialized() = 0;
  virtual std::string scale_name() = 0;
  virtual int32_t scale_capabilities() = 0;
  virtual int32_t tenths_of_ounces() = 0;
  virtual int32_t button_count() = 0;
  virtual int32_t error_level() = 0;
  virtual bool set_error_level(int32_t level) = 0;
  virtual int32_t scale_command() = 0;
  virtual int32_t printer_count() = 0;
  virtual std::string print_status() = 0;
  virtual void print_image(const std::string& print, const std::string& printx) = 0;
  virtual void no_operation() {}
  virtual bool zero_the_scale() = 0;
  virtual void* scale_handle() { return nullptr; }
  virtual bool initialize(bool put_id) = 0;
  virtual bool activate_button(int32_t button) = 0;
  virtual bool deactivate_buttons() = 0;
  virtual std::string security_asset(int32_t which, const std::string& format) = 0;
  virtual int32_t add_scale_update_receiver(scale_update_receiver* receiver) = 0;
  virtual int32_t remove_scale_update_receiver(scale_update_receiver* receiver) = 0;
  virtual bool update_printers() = 0;
  virtual std::string printer_info(bool formatted) = 0;
  virtual std::string printer_details(int32_t which, bool formatted) = 0;
  virtual std::string margin_info(const std::string& printer_id, const std::string& paper_id) = 0;
  virtual bool self_update(const std::string& url, const std::string& file_name) = 0;
  virtual std::string printer_name(int32_t which) = 0;
  virtual int32_t printer_tray_count(int32_t which_printer) = 0;
  virtual std::string printer_tray_name(int32_t which_printer, int32_t which_tray) = 0;
  virtual int32_t default_printer() = 0;
  virtual int32_t printer_default_tray(int32_t which_printer) = 0;
  virtual std::string empty_text() { return {}; }
  // The last print command's result ("succeeded", "failed: ...") and when it
  // ended; empty before the first. Any thread may ask.
  virtual std::string last_print_result(std::chrono::system_clock::time_point& time) {
    (void)time;
    return {};
  }
  virtual void set_log_callback(log_function function) = 0;

  // Printers that change: `on_change` runs on a thread of the watch's own
  // after each burst of printer changes, with `apply`, which takes the
  // printers as they are now into the catalogue and tells whether the printer
  // information changed; call it where no command runs at the same time. Null
  // when the printers are not watched.
  using printer_change = std::function<void(const std::function<bool()>& apply)>;
  virtual std::unique_ptr<platform::PrinterWatch> watch_printers(printer_change on_change) {
    (void)on_change;
    return nullptr;
  }

 protected:
  int32_t _missing_plugin_code = 0;
};

}  // namespace npapi
}  // namespace qrl
