/*
 * Implements the macOS plug-in interface on top of `Mac_kova`, which owns the scale, the print
 * backend, the brand and the initialized flag. Each command forwards to `_core.scale` or
 * `_core.printing`. Printer and tray numbers arrive 1-based and are turned into 0-based 64-bit
 * indexes before they reach the print backend. The log callback is installed before the scale is
 * built and cleared when the interface is destroyed.
 */
#include "commands/plugin_interface_mac.h"

#include "logging/NativeAppLogging.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "security/SecurityAsset.h"

namespace qrl {

namespace {

// The log function must be in place before the scale and the printers log.
const std::string& install_log(npapi::log_function log, const std::string& folder) {
  // Called from the `scale` initializer, so the callback is already set when the scale and the
  // printers first log. It returns `folder` unchanged for the scale to use.
  set_message_callback(log);
  log_message(6, "Mac_kova::Mac_kova()");
  return folder;
}

}  // namespace

Mac_kova::Mac_kova(int32_t brand_, const std::string& folder, npapi::log_function log,
                   std::unique_ptr<platform::PrintBackend> backend)
    : scale(install_log(log, folder)),
      printing(backend ? std::move(backend) : print_helper::make_print_backend()),
      brand(brand_) {}

Mac_kova::~Mac_kova() {
  log_message(6, "Mac_kova::~Mac_kova()");
}

namespace {

std::string with_slash(std::string folder) {
  // "plugins" becomes "plugins/". An empty folder stays empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

plugin_interface_mac::plugin_interface_mac(int32_t brand, npapi::log_function log,
                                           std::string folder, int32_t* found_plugins,
                                           std::unique_ptr<platform::PrintBackend> backend)
    : _core(brand, with_slash(std::move(folder)), log, std::move(backend)) {
  if (found_plugins != nullptr) *found_plugins = 7;
}

plugin_interface_mac::~plugin_interface_mac() {
  // Clears the callback so later log calls no longer reach the caller's function.
  set_message_callback(nullptr);
}

bool plugin_interface_mac::set_error_level(int32_t level) {
  _core.scale.set_error_level(level);
  return true;
}

void plugin_interface_mac::print_image(const std::string& print, const std::string& printx) {
  _core.printing.print_image(print, printx);
}

bool plugin_interface_mac::initialize(bool put_id) {
  // The printers are read before the device id is put and before the interface counts as
  // initialized.
  _core.printing.update_printers();
  if (put_id) device_id(static_cast<brand_t>(_core.brand), true);
  _core.initialized = true;
  return true;
}

std::unique_ptr<platform::PrinterWatch> plugin_interface_mac::watch_printers(
    printer_change on_change) {
  // `apply` captures `printers` by reference. It is valid only while `on_change` runs, so it must
  // be called inside that callback.
  return _core.printing.watch_printers([this, on_change](PrinterList printers) {
    on_change([this, &printers] { return _core.printing.take_printers(std::move(printers)); });
  });
}

bool plugin_interface_mac::activate_button(int32_t button) {
  _core.scale.activateButton(button);
  return true;
}

bool plugin_interface_mac::deactivate_buttons() {
  _core.scale.deactivateButtons();
  return true;
}

std::string plugin_interface_mac::security_asset(int32_t which, const std::string& format) {
  std::string text;
  qrl::security_asset(which, format, text);
  return text;
}

int32_t plugin_interface_mac::add_scale_update_receiver(scale_update_receiver* receiver) {
  _core.scale.add_receiver(receiver);
  return 0;
}

int32_t plugin_interface_mac::remove_scale_update_receiver(scale_update_receiver* receiver) {
  _core.scale.remove_receiver(receiver);
  return 0;
}

std::string plugin_interface_mac::printer_info(bool formatted) {
  return _core.printing.printer_info(formatted);
}

// The server's 1-based numbers become 0-based indexes in 64 bits: any 32-bit
// number, the smallest too, then reads as out of range.
std::string plugin_interface_mac::printer_details(int32_t which, bool formatted) {
  // For `which` = INT_MIN, the 64-bit `which - 1` is -2,147,483,649, which the backend reads as
  // out of range. In 32 bits the same subtraction would overflow.
  return _core.printing.printer_details(int64_t{which} - 1, formatted);
}

std::string plugin_interface_mac::margin_info(const std::string& printer_id,
                                              const std::string& paper_id) {
  return _core.printing.margin_info(printer_id, paper_id);
}

std::string plugin_interface_mac::printer_name(int32_t which) {
  return _core.printing.printer_name(int64_t{which} - 1);
}

int32_t plugin_interface_mac::printer_tray_count(int32_t which_printer) {
  return _core.printing.printer_tray_count(int64_t{which_printer} - 1);
}

std::string plugin_interface_mac::printer_tray_name(int32_t which_printer, int32_t which_tray) {
  return _core.printing.printer_tray_name(int64_t{which_printer} - 1, int64_t{which_tray} - 1);
}

int32_t plugin_interface_mac::default_printer() {
  // 0 names no printer, as it does for a tray: with none listed there is no
  // first one to fall back on.
  if (printer_count() == 0) return 0;
  // Converts the backend's 0-based index back to the server's 1-based number.
  return _core.printing.default_printer() + 1;
}

int32_t plugin_interface_mac::printer_default_tray(int32_t which_printer) {
  // Range-checked first, so `which_printer - 1` cannot overflow in 32 bits.
  if (which_printer < 1 || which_printer > printer_count()) return 0;
  const int32_t tray = _core.printing.printer_default_tray(which_printer - 1);
  // A negative tray from the backend becomes 0, meaning no tray. Tray index 0 becomes tray 1.
  return tray < 0 ? 0 : tray + 1;
}

void plugin_interface_mac::set_log_callback(npapi::log_function function) {
  set_message_callback(function);
}

}  // namespace qrl
