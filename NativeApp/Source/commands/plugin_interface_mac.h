#pragma once

// The plug-in interface of this platform: forwards to the scale interface and
// the print manager, and does the self-update.

#include "commands/plugin_interface.h"
#include "platform/PrintBackend.h"
#include "printing/PrintManager.h"
#include "scale/QRLScaleInterface.h"

#include <memory>
#include <string>

namespace qrl {

// The platform core: the scale and the print manager.
class Mac_kova {
 public:
  Mac_kova(int32_t brand, const std::string& folder, npapi::log_function log,
           std::unique_ptr<platform::PrintBackend> backend);
  ~Mac_kova();

  QRLScaleInterface scale;
  PrintManager printing;
  bool initialized = false;
  int32_t brand;
};

class plugin_interface_mac : public npapi::plugin_interface {
 public:
  // folder: the plug-in folder (a "/" is appended when missing). backend:
  // the print backend, the printing helper's (print_helper::make_print_backend())
  // when null. found_plugins, when given,
  // is set to 7 (every plug-in found).
  plugin_interface_mac(int32_t brand, npapi::log_function log, std::string folder,
                       int32_t* found_plugins,
                       std::unique_ptr<platform::PrintBackend> backend = nullptr);
  ~plugin_interface_mac() override;

  bool is_initialized() override { return _core.initialized; }
  std::string scale_name() override { return _core.scale.scale_name(); }
  int32_t scale_capabilities() override { return _core.scale.capabilities(); }
  int32_t tenths_of_ounces() override { return _core.scale.get_tenths_of_ounces(); }
  int32_t button_count() override { return _core.scale.get_button_count(); }
  int32_t error_level() override { return _core.scale.error_level(); }
  bool set_error_level(int32_t level) override;
  int32_t scale_command() override { return _core.scale.take_command(); }
  int32_t printer_count() override { return _core.printing.printer_count(); }
  std::string print_status() override { return _core.printing.print_status(); }
  std::string last_print_result(std::chrono::system_clock::time_point& time) override {
    const PrintOutcome outcome = _core.printing.last_outcome();
    time = outcome.time;
    return outcome.result;
  }
  void print_image(const std::string& print, const std::string& printx) override;
  bool zero_the_scale() override { return _core.scale.zero_the_scale(); }
  bool initialize(bool put_id) override;
  bool activate_button(int32_t button) override;
  bool deactivate_buttons() override;
  std::string security_asset(int32_t which, const std::string& format) override;
  int32_t add_scale_update_receiver(scale_update_receiver* receiver) override;
  int32_t remove_scale_update_receiver(scale_update_receiver* receiver) override;
  bool update_printers() override { return _core.printing.update_printers(); }
  std::string printer_info(bool formatted) override;
  std::string printer_details(int32_t which, bool formatted) override;
  std::string margin_info(const std::string& printer_id, const std::string& paper_id) override;
  bool self_update(const std::string& url, const std::string& file_name) override;
  std::string printer_name(int32_t which) override;
  int32_t printer_tray_count(int32_t which_printer) override;
  std::string printer_tray_name(int32_t which_printer, int32_t which_tray) override;
  // The default printer's number, the first printer's when none is the
  // default, 0 when there is no printer.
  int32_t default_printer() override;
  int32_t printer_default_tray(int32_t which_printer) override;
  void set_log_callback(npapi::log_function function) override;
  std::unique_ptr<platform::PrinterWatch> watch_printers(printer_change on_change) override;

  PrintManager& print_manager() { return _core.printing; }

 private:
  Mac_kova _core;
};

// The file name a self-update URL names: the text after its last "/", which
// must be a plain name ("" when it is not).
std::string self_update_file_name(const std::string& url);
// Removes the user's self-update download folders left by an earlier run.
void remove_update_folders();

}  // namespace qrl
