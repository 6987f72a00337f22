#pragma once

// The test label: a page the agent draws itself at the printer's resolution
// (rulers with a tick every 1/10 inch and every millimetre, the paper's name
// and size, the resolution, a one-dot border at the paper's edge and one at
// the imageable area's edge, the date and the agent's version) and prints
// through the same print manager, print job and printing helper as the
// service's print commands. Whoever sets up a label printer sees at once
// whether size, offset and scaling are right: the rulers must measure true
// and both borders must be on the label.
//
// Threads: print_test_label(backend, printer, paper) and test_label_printers()
// work on the backend they are given (a print manager of their own around
// it), so any thread may call them with a backend no other thread uses, also
// while the session prints; they block for as long as the
// printing system takes (seconds), so a user interface calls them off its
// own thread.

#include "base/PrintTypes.h"
#include "platform/ImageDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qrl {

class PrintManager;
namespace platform {
class PrintBackend;
}

// What was printed, or why not.
struct TestLabelResult {
  bool ok = false;
  // The print status as for a print command ("succeeded", "failed: <reason>"),
  // or why no label was drawn (printer or paper unknown); with ok false it
  // says what went wrong and what to do.
  std::string status;
  std::string printer_id;    // the queue; empty when no printer was found
  std::string printer_name;  // its display name
  std::string paper_id;      // empty until a paper was chosen
  std::string paper_name;
  double paper_width = 0;  // inches, portrait
  double paper_height = 0;
  Margins margins;  // the imageable area's margins as the label drew them
  uint32_t dpi = 0;
  // The printer did not tell its resolution; the print commands' default
  // resolution was used.
  bool dpi_assumed = false;
};

// Prints the test label on `printer` (queue id or display name) on `paper`
// (id or name as the printer lists it; empty: the printer's default paper),
// with a print manager of its own on `backend`.
TestLabelResult print_test_label(std::unique_ptr<platform::PrintBackend> backend,
                                 const std::string& printer, const std::string& paper);

// The same through a given print manager (tests; a caller that owns one).
// The manager's print status ends as for a print command.
TestLabelResult print_test_label(PrintManager& manager, const std::string& printer,
                                 const std::string& paper);

// The printers a test label can go to, for a picker: the catalogue as a
// print command sees it (names, papers, the resolution each printer gives).
// False with `problem` set (what went wrong, what to do) when the printing
// system cannot be asked.
bool test_label_printers(platform::PrintBackend& backend, PrinterList& printers,
                         std::string& problem);

// One line for a person: what was printed where ("Test label printed on
// Zebra (ZT410), paper 4 x 6 in (4.00 x 6.00 in), 203 dpi.") or why not.
std::string test_label_summary(const TestLabelResult& result);

// --- the drawing, on its own for tests --------------------------------------------

struct TestLabelFacts {
  std::string printer_name;
  std::string paper_name;
  double paper_width = 0;  // inches
  double paper_height = 0;
  Margins margins;  // imageable-area margins; not valid: the whole paper
  uint32_t dpi = 0;
  bool dpi_assumed = false;
  std::string date;     // as printed, e.g. "2026-12-13 10:42"
  std::string version;  // the agent's version
};

// The label's size in dots along a side of `inches`: the dots wholly on the
// paper (a 2.25 in side at 203 dpi has 456).
uint32_t test_label_dots(double inches, uint32_t dpi);

// The dot a ruler tick `n` units from the paper's edge falls on, for a unit
// of `units_per_inch` (10 for tenths of an inch, 25.4 for millimetres).
uint32_t test_label_tick_dot(uint32_t n, double units_per_inch, uint32_t dpi);

// The label as pixels (opaque black on white, one pixel per printer dot).
// Empty (0 x 0) when the paper or the resolution is 0 or the label would be
// larger than a print command's image may be.
platform::DecodedImage draw_test_label(const TestLabelFacts& facts);

}  // namespace qrl
