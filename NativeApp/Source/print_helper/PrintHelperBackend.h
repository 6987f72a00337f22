#pragma once

// The agent's print backend on Linux: a front for the printing helper
// program, which does the work with CUPS and cairo (see PrintHelperWire.h).
// The helper starts with the first call and ends once printing pauses: no
// call for `pause`. A helper that fails or dies fails the call in progress;
// the next call starts a fresh one.

#include "base/QrlError.h"
#include "platform/PrintBackend.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qrl::print_helper {

class HelperLink;

// The backend the agent prints through: the printing helper program beside
// the agent, ending once printing has paused for platform::print_pause.
std::unique_ptr<platform::PrintBackend> make_print_backend();

// The helper's environment: the agent's (CUPS_SERVER and the rest of
// libcups' settings), with the helper's heap in huge pages where the system
// allows them, as a label's buffers are megabytes that a freshly started
// helper would otherwise touch page by page.
std::vector<std::string> helper_environment(const char* const* environment);

class HelperBackend : public platform::PrintBackend {
 public:
  HelperBackend(std::string program, std::chrono::milliseconds pause);
  ~HelperBackend() override;

  bool list_printers(PrinterList& printers, QrlError& error) override;
  // Starts the helper, if none runs, without waiting for it.
  void prepare() override;
  // One request and one answer per label.
  bool print_page(const platform::PageRequest& page, const platform::DecodedImage& image,
                  platform::PagePrinted& printed, QrlError& error) override;
  bool default_paper(const std::string& printer_id, Paper& paper, QrlError& error) override;
  // The helper in its watch mode, for as long as the watch lives.
  std::unique_ptr<platform::PrinterWatch> watch_printers(
      std::function<void(PrinterList)> changed) override;

  // The running helper's process id, 0 when none runs.
  int helper_process() const;
  // Ends the helper now, as a pause in printing would.
  void end_helper();

 private:
  const std::string _program;
  std::shared_ptr<HelperLink> _link;
};

}  // namespace qrl::print_helper
