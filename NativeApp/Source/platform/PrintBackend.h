#pragma once

// The printing system as the print manager sees it: the list of local
// printers with their papers, trays and PPD facts, and a print session that
// puts one image on one page and hands it to the printing system. On Linux
// the agent's backend is a front for the printing helper program, which
// talks to CUPS (print_helper/PrintHelperBackend.h, make_print_backend()).
//
// Threads: a backend and its sessions are used by one thread at a time.

#include "base/PrintTypes.h"
#include "base/QrlError.h"
#include "platform/ImageDecoder.h"

#include <functional>
#include <memory>
#include <string>

namespace qrl::platform {

// One page on its way to one printer. Calls follow the order of the job:
// tray, job name, paper, orientation, then print_page once.
class PrintSession {
 public:
  virtual ~PrintSession() = default;

  // The PPD choice keyword of "InputSlot" to feed from.
  virtual void set_input_slot(const std::string& tray_id) = 0;
  virtual void set_job_name(const std::string& name) = 0;
  // A paper of the printer's catalogue (by its id).
  virtual void set_paper(const Paper& paper) = 0;
  // A paper of its own size, made by make_custom_paper.
  virtual void set_custom_paper(const Paper& paper) = 0;
  // The paper set above, or the printer's default paper when none was set.
  virtual Paper paper() const = 0;
  virtual void set_landscape(bool landscape) = 0;

  // False when the printer does not support the chosen paper or orientation
  // (the job goes on all the same).
  virtual bool page_format_supported() = 0;

  // Renders one page the size of paper() (swapped in landscape) with the image
  // drawn from the page's top-left corner into width x height points, cut off
  // at the page edge, and submits it. False with `error` set on failure.
  virtual bool print_page(const DecodedImage& image, double width_points, double height_points,
                          QrlError& error) = 0;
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

  // A session on the printer with this id; null with `error` set when the
  // printer cannot be reached.
  virtual std::unique_ptr<PrintSession> create_session(const std::string& printer_id,
                                                       QrlError& error) = 0;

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
