#pragma once

// The printing system as the print manager sees it: the list of local
// printers with their papers, trays and PPD facts, and one call that puts
// one image on one page and hands it to the printing system. On Linux
// the agent's backend is a front for the printing helper program, which
// talks to CUPS (print_helper/PrintHelperBackend.h, make_print_backend()).
//
// Threads: a backend is used by one thread at a time.

#include "base/PrintTypes.h"
#include "base/QrlError.h"
#include "platform/ImageDecoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qrl::platform {

// One label's page as the print job chose it, once: the printing system
// takes it as it stands.
struct PageRequest {
  enum class PaperChoice : uint8_t {
    printer_default,  // the paper a job naming none gets
    listed,           // `paper`, one of the printer's catalogue (by its id)
    own_size,         // `paper`, a size of its own made by make_custom_paper
  };

  std::string printer_id;
  std::string input_slot;  // the PPD choice keyword of "InputSlot"; empty: the printer's choice
  std::string job_name;
  PaperChoice paper_choice = PaperChoice::printer_default;
  Paper paper;
  bool landscape = false;
  // The image on the page, from its top-left corner, cut off at the page edge.
  double width_points = 0;
  double height_points = 0;
};

// What the printing system made of a page request.
struct PagePrinted {
  Paper paper;  // the paper the page was drawn for
  // False when the printer does not list that paper or orientation (the page
  // was printed all the same).
  bool format_supported = true;
};

// Printers that change: watches the printing system while it lives and
// stops, its thread ended, when it is destroyed.
class PrinterWatch {
 public:
  virtual ~PrinterWatch() = default;
};

class PrintBackend {
 public:
  virtual ~PrintBackend() = default;

  // The local printers in the printing system's order. False, with `error`
  // set and `printers` untouched, when the printing system cannot be asked.
  virtual bool list_printers(PrinterList& printers, QrlError& error) = 0;

  // A print is on its way: a backend that needs time to get ready starts now,
  // while the image is decoded. Printing works without it.
  virtual void prepare() {}

  // Renders one page the size of the request's paper (swapped in landscape)
  // with `image` drawn into it and submits it. False with `error` set when no
  // job was submitted.
  virtual bool print_page(const PageRequest& page, const DecodedImage& image, PagePrinted& printed,
                          QrlError& error) = 0;

  // The paper a page on the printer with this id gets when it names none.
  // False with `error` set when the printer cannot be reached.
  virtual bool default_paper(const std::string& printer_id, Paper& paper, QrlError& error) = 0;

  // Watches for printers added, removed or changed: `changed` gets the
  // printers as they are after each burst of such changes (and once at the
  // start, for what changed before), on a thread of the watch's own. Null
  // when this backend cannot watch.
  virtual std::unique_ptr<PrinterWatch> watch_printers(
      std::function<void(PrinterList printers)> changed) {
    (void)changed;
    return nullptr;
  }
};

}  // namespace qrl::platform
