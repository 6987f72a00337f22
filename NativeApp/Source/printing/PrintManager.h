#pragma once

// The print manager: the printer catalogue, the print status, and the way
// from a "printImage" command (enciphered "print", authentication "printx")
// to a printed page.
//
// Threads: one thread at a time (the session's request thread, and at start
// the thread that creates the plug-in interface); nothing is locked. A
// thread of its own only gives memory back once printing pauses.
// Failures never throw out of print_image: they end in the print status.

#include "base/QrlError.h"
#include "printing/IdleMemoryRelease.h"
#include "printing/PrintCommandParser.h"
#include "printing/PrintOptions.h"
#include "printing/PrintStatus.h"
#include "printing/PrintTransfers.h"
#include "printing/PrinterCatalogue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qrl {

// How the last print command ended, for a status view.
struct PrintOutcome {
  std::string result;  // "succeeded" or "failed: <reason>"; empty before the first
  std::chrono::system_clock::time_point time;
};

namespace platform {
class PrintBackend;
class PrinterWatch;
struct DecodedImage;
}  // namespace platform

class PrintManager {
 public:
  // Takes the backend and enumerates the printers once; downloads images and
  // posts back through `transfers`. The large buffers of a print stay with
  // the process for the next label of a batch and are given back once
  // printing has paused for 30 s.
  explicit PrintManager(std::unique_ptr<platform::PrintBackend> backend,
                        PrintTransfers transfers = network_transfers());
  ~PrintManager();
  PrintManager(const PrintManager&) = delete;
  PrintManager& operator=(const PrintManager&) = delete;

  // --- catalogue (0-based indexes, 64 bits wide so that a 1-based number from
  // the server turns into one without overflow; out of range gives empty text
  // or 0) ----------

  // Enumerates again; true when the catalogue changed (and was logged).
  bool update_printers();
  // Takes printers listed elsewhere (a watch's) as the catalogue; true when
  // its printer information changed.
  bool take_printers(PrinterList printers);
  // The backend's watch of printer changes (see platform::PrintBackend);
  // `changed` runs on the watch's thread and must keep this manager's one
  // thread at a time.
  std::unique_ptr<platform::PrinterWatch> watch_printers(
      std::function<void(PrinterList printers)> changed);
  const PrinterList& printers() const { return _printers; }
  int32_t printer_count() const { return int32_t(_printers.size()); }
  int32_t default_printer() const;  // first default printer, 0 when none
  std::string printer_name(int64_t index) const;
  int32_t printer_tray_count(int64_t index) const;
  std::string printer_tray_name(int64_t printer, int64_t tray) const;
  int32_t printer_default_tray(int64_t index) const;  // -1 when none, 0 when out of range
  std::string printer_info(bool formatted) const;
  std::string printer_details(int64_t index, bool formatted) const;
  std::string margin_info(const std::string& printer, const std::string& paper) const;

  // --- printing ------------------------------------------------------------------

  // Deciphers, authenticates, parses and prints (embedded image, or an
  // "image-url" downloaded first), then posts back. Returns the handled flag
  // (false when the command failed before a print job could begin: not
  // readable, its image not downloaded) and the print status.
  std::pair<bool, std::string> print_image(const std::string& print, const std::string& printx);

  // Fills `options` for a parsed command; false for a kind that cannot be
  // printed. The printer the command's instance chose is named by its id.
  bool prepare_options(const QRLPrintCommand& command, PrintOptions& options) const;

  // The print job: prints `data` with `options`; the outcome is in the status.
  void run_print_job(PrintOptions& options, const bytes& data);
  // The same for an image the agent drew itself (the test label).
  void run_print_job(PrintOptions& options, const platform::DecodedImage& image);

  // The paper a print on the printer `printer_id` (id or name) gets when it
  // names none. False with `error` set when the printer is not in the
  // catalogue or cannot be reached.
  bool default_paper(const std::string& printer_id, Paper& paper, QrlError& error);

  // "", "printing", "succeeded" or "failed: <reason>".
  const std::string& print_status() const { return _status; }
  // The last print command's outcome; unlike the rest, any thread may ask.
  PrintOutcome last_outcome() const;

 private:
  void set_status(const std::string& status);
  // "succeeded" or "failed: <reason>".
  void finish(const PrintStatus& status);
  PrintStatus read_command(const std::string& print, const std::string& printx,
                           QRLPrintCommand& command) const;
  // Failed when the command could not be printed; a job that ran ends in
  // the status itself. `handled` is set once a job began (or the print
  // server's outage answered).
  PrintStatus print_command(const QRLPrintCommand& command, bool& handled);
  PrintStatus load_image(PrintOptions& options, const bytes& data, platform::DecodedImage& image);
  PrintStatus begin_print_job(PrintOptions& options);
  void end_print_job(const PrintOptions& options, PrintStatus status);
  const Printer* printer_at(int64_t index) const;
  bool lose_print_server(const QrlError& error);

  std::unique_ptr<platform::PrintBackend> _backend;
  const PrintTransfers _transfers;
  PrinterList _printers;
  std::string _status;
  std::string _server_problem;  // why the print server cannot be reached; empty while it can
  mutable std::mutex _outcome_lock;
  PrintOutcome _outcome;
  IdleMemoryRelease _memory_release;
};

}  // namespace qrl
