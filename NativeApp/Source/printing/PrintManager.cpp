/*
 * Runs print commands end to end and answers queries about the printer catalogue. A command pair
 * enters at print_image. read_command checks sizes, deciphers with keys from the app config and
 * parses. print_command refreshes the catalogue when needed, builds PrintOptions through
 * prepare_options and starts a job, downloading the image first for image-url commands. _printers
 * serves both the queries and the jobs, and is replaced by update_printers or take_printers.
 * _server_problem holds the print server's error text until a listing succeeds again; while it is
 * set, every command fails with it.
 */
#include "printing/PrintManager.h"
#include "base/QrlError.h"

#include "base/AppConfig.h"
#include "base/json/JValue.h"
#include "logging/NativeAppLogging.h"
#include "platform/Memory.h"
#include "platform/PrintBackend.h"
#include "printing/ImageFormat.h"
#include "printing/PrintCommandKeys.h"

#include <algorithm>
#include <exception>

namespace qrl {
namespace {

// The longest "print" argument that can carry an image of max_image_bytes:
// the image in Base64 inside the command text (plus room for the rest of the
// command), enciphered, then Base64 again.
constexpr size_t k_max_command_text = k_max_image_bytes / 3 * 4 + 4 + (size_t(1) << 20);
// Sizes the print argument from the command text limit. 16 bytes are added, then Base64 grows
// every 3 bytes into 4 characters, plus 4 for a final partial group. read_command refuses any
// longer argument before deciphering.
constexpr size_t k_max_print_argument = (k_max_command_text + 16) / 3 * 4 + 4;

void log_command(const QRLPrintCommand& command) {
  QRL_INFO("QRLPrintCommand.print_source = %s", print_source_name(command.print_source).c_str());
  QRL_INFO("QRLPrintCommand.printer_index = %u", command.printer_index);
  QRL_INFO("QRLPrintCommand.postback_url = %s", command.postback_url.c_str());
  QRL_INFO("QRLPrintCommand.postback_body = %s", command.postback_body.c_str());
  // An image URL is logged whole; image bytes are logged only by their count.
  if (command.print_source == source_image_url)
    QRL_INFO("QRLPrintCommand.print_content = %s", command.content.c_str());
  else
    QRL_INFO("QRLPrintCommand.print_content = BLOB[%u]", unsigned(command.content.size()));
}

}  // namespace

PrintManager::PrintManager(std::unique_ptr<platform::PrintBackend> backend,
                           PrintTransfers transfers)
    : _backend(std::move(backend)),
      _transfers(std::move(transfers)),
      _memory_release(platform::print_pause, platform::release_free_memory) {
  // The catalogue is read once here, so queries have printers before the first command arrives.
  platform::keep_freed_blocks(platform::k_kept_block_bytes);
  update_printers();
}

PrintManager::~PrintManager() = default;

// --- catalogue -----------------------------------------------------------------------

bool PrintManager::update_printers() {
  PrinterList fresh;
  QrlError error;
  // A missing backend or a failed listing leaves _printers as it was, except for a print server
  // error, which goes to lose_print_server.
  if (!_backend || !_backend->list_printers(fresh, error)) {
    if (error.domain == PrintServerErrorDomain) return lose_print_server(error);
    QRL_ERROR("Printer list unavailable: %s", error_text(&error).c_str());
    return false;
  }
  // A successful listing ends any recorded outage, even when the printers are unchanged.
  if (!_server_problem.empty()) {
    QRL_NOTICE("The print server (CUPS) answers again");
    _server_problem.clear();
  }
  // The return value is true only when the catalogue actually changed.
  if (same_printers(fresh, _printers)) return false;
  _printers = std::move(fresh);
  log_catalogue(_printers);
  return true;
}

bool PrintManager::take_printers(PrinterList printers) {
  // The return value compares the JSON from printer_info, while logging follows same_printers. The
  // new list is stored either way.
  const std::string before = printer_info(false);
  if (!same_printers(printers, _printers)) log_catalogue(printers);
  _printers = std::move(printers);
  return printer_info(false) != before;
}

std::unique_ptr<platform::PrinterWatch> PrintManager::watch_printers(
    std::function<void(PrinterList printers)> changed) {
  return _backend ? _backend->watch_printers(std::move(changed)) : nullptr;
}

const Printer* PrintManager::printer_at(int64_t index) const {
  // Negative and too-large indices both give null; the cast to unsigned comes only after the sign
  // test.
  if (index < 0 || uint64_t(index) >= _printers.size()) return nullptr;
  return &_printers[size_t(index)];
}

int32_t PrintManager::default_printer() const {
  for (size_t i = 0; i < _printers.size(); ++i) {
    if (_printers[i].is_default) return int32_t(i);
  }
  // With no default printer, or no printers at all, index 0 is returned.
  return 0;
}

std::string PrintManager::printer_name(int64_t index) const {
  const Printer* printer = printer_at(index);
  return printer ? printer->name : std::string();
}

int32_t PrintManager::printer_tray_count(int64_t index) const {
  const Printer* printer = printer_at(index);
  return printer ? int32_t(printer->trays.size()) : 0;
}

std::string PrintManager::printer_tray_name(int64_t index, int64_t tray) const {
  const Printer* printer = printer_at(index);
  // Tray indices are bounds-checked the same way as printer indices; an out-of-range tray gives an
  // empty name.
  if (!printer || tray < 0 || uint64_t(tray) >= printer->trays.size()) return {};
  return printer->trays[size_t(tray)].name;
}

int32_t PrintManager::printer_default_tray(int64_t index) const {
  const Printer* printer = printer_at(index);
  return printer ? printer->default_tray : 0;
}

std::string PrintManager::printer_info(bool formatted) const {
  return printer_info_json(_printers, formatted);
}

std::string PrintManager::printer_details(int64_t index, bool formatted) const {
  const Printer* printer = printer_at(index);
  return printer ? json_text(*printer_json(*printer), formatted) : std::string();
}

std::string PrintManager::margin_info(const std::string& printer_id,
                                      const std::string& paper_id) const {
  const Printer* printer = find_printer(_printers, printer_id);
  if (!printer) return {};
  // An empty paper id asks for the printer's own margins. An unknown printer or paper gives an
  // empty string rather than an error.
  if (paper_id.empty()) return json_text(*margin_json_object(printer->margins), false);
  const Paper* paper = find_paper(*printer, paper_id);
  return paper ? json_text(*margin_json_object(paper->margins), false) : std::string();
}

bool PrintManager::default_paper(const std::string& printer_id, Paper& paper, QrlError& error) {
  const Printer* printer = find_printer(_printers, printer_id);
  if (!printer || !_backend) {
    error = QrlError::own(qrl_printer_not_found);
    return false;
  }
  // The backend is queried with the id of the catalogue entry that find_printer found.
  return _backend->default_paper(printer->id, paper, error);
}

// --- print commands --------------------------------------------------------------------

void PrintManager::set_status(const std::string& status) {
  _status = status;
  QRL_INFO("Print status: %s", _status.c_str());
  // "printing" updates only _status. The outcome keeps the last finished job's result and time.
  if (status == "printing") return;
  // The outcome is written under _outcome_lock, which last_outcome also takes.
  std::lock_guard<std::mutex> lock(_outcome_lock);
  _outcome = {status, std::chrono::system_clock::now()};
}

PrintOutcome PrintManager::last_outcome() const {
  std::lock_guard<std::mutex> lock(_outcome_lock);
  return _outcome;
}

void PrintManager::finish(const PrintStatus& status) {
  set_status(status.ok() ? "succeeded" : "failed: " + status.reason());
}

std::pair<bool, std::string> PrintManager::print_image(const std::string& print,
                                                       const std::string& printx) {
  // handled stays false unless print_command sets it, and an exception resets it.
  bool handled = false;
  try {
    QRLPrintCommand command;
    PrintStatus status = read_command(print, printx, command);
    if (status.ok()) {
      log_command(command);
      status = print_command(command, handled);
    }
    // A job that ran has put its outcome in the status already.
    if (!status.ok()) finish(status);
  } catch (const std::exception& e) {  // no memory for an image, say: still a status
    handled = false;
    // The exception's text becomes the failure reason.
    finish(PrintStatus::failed(e.what()));
  }
  // This runs after every command, including one that threw.
  _memory_release.used();
  // The returned text is whatever finish or set_status last stored, such as "succeeded" or
  // "failed: " plus the reason.
  return {handled, _status};
}

PrintStatus PrintManager::read_command(const std::string& print, const std::string& printx,
                                       QRLPrintCommand& command) const {
  // Both arguments must be nonempty; keys.open needs the pair together.
  if (print.empty() || printx.empty())
    return PrintStatus::failed("Missing or invalid print command");
  // The size is checked before any keys are read or anything is deciphered.
  if (print.size() > k_max_print_argument)
    return PrintStatus::failed("Image data too large (limit 64 MiB)");
  PrintCommandKeys keys = PrintCommandKeys::from_config(app_config());
  if (!keys.usable()) {
    QRL_LOG_CODE(Poco::Message::PRIO_ERROR, error_authentication,
                 "Print command keys unusable: " + keys.problem());
    return PrintStatus::failed(keys.unavailable_text());
  }
  std::string text;
  // Every failed open yields the same authentication message, whatever the cause.
  if (!keys.open(print, printx, text))
    return PrintStatus::failed("Print command failed authentication");
  size_t stop = 0;
  if (!PrintCommandParser::parse(text, command, stop)) {
    QRL_INFO("PrintCommandParser failed at %s",
             shortened_for_log(text.substr(std::min(stop, text.size())), 64).c_str());
    return PrintStatus::failed("Print command syntax error");
  }
  return {};
}

// Without a print server there is no printer to offer. Said once per outage,
// at the level a default log keeps, as every print until then fails for it.
bool PrintManager::lose_print_server(const QrlError& error) {
  // The fatal log is written only when the outage is new; later errors just replace the stored
  // text.
  if (_server_problem.empty()) QRL_FATAL("%s", error.description.c_str());
  _server_problem = error.description;
  // Returns true only when a nonempty catalogue was emptied, which is a change.
  if (_printers.empty()) return false;
  _printers.clear();
  return true;
}

PrintStatus PrintManager::print_command(const QRLPrintCommand& command, bool& handled) {
  // The printer may have come since the catalogue was read, or the print
  // server back: read it again first.
  if (!_server_problem.empty() ||
      !find_printer_instance(_printers, command.printer_id, command.printer_index))
    update_printers();
  // If a server error is still set after the refresh, the command fails with its text. handled is
  // true because that failure is the answer.
  if (!_server_problem.empty()) {
    handled = true;  // the outage is the answer
    return PrintStatus::failed(_server_problem);
  }
  PrintOptions options;
  // Options are built before any download. printable does not matter on the image-url path.
  const bool printable = prepare_options(command, options);
  if (command.print_source == source_image_url) {
    bytes image;
    // For image-url, content holds the URL. A failed download returns unhandled, and print_image
    // then finishes with its status.
    const PrintStatus downloaded = _transfers.download_image(command.content, image);
    if (!downloaded.ok()) return downloaded;
    handled = true;
    run_print_job(options, image);
    return {};
  }
  // Any source prepare_options does not map, such as gif-image, is refused here without starting a
  // job.
  if (!printable) return PrintStatus::failed("Print command format not recognized");
  handled = true;
  run_print_job(options, command.content);
  return {};
}

bool PrintManager::prepare_options(const QRLPrintCommand& command, PrintOptions& options) const {
  const Printer* printer =
      find_printer_instance(_printers, command.printer_id, command.printer_index);
  // Without a matching printer instance, the printer fields keep their defaults; the postback
  // fields below are set either way.
  if (printer) {
    // The job looks the printer up by id first: naming it by its id keeps the
    // printer the instance chose among several of the same name. The job
    // looks up tray and paper, by id or name.
    options.printer_id = printer->id;
    options.tray_id = command.tray_id;
    options.paper_id = command.paper_id;
    options.paper_width = command.paper_width;
    options.paper_height = command.paper_height;
    options.dpi = command.dpi;
    options.orientation = command.orientation;
  }
  options.post_back = true;
  options.postback_url = command.postback_url;
  options.postback_body = command.postback_body;

  switch (command.print_source) {
    // image-url leaves format unset, so load_image fills in the format it detects.
    case source_image_url:
      return true;
    case source_png_image:
      options.format = image_format_png;
      return true;
    case source_jpg_image:
      options.format = image_format_jpeg;
      return true;
    default:
      return false;
  }
}

}  // namespace qrl
