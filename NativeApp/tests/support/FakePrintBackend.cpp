/*
 * Print backend for tests. Listing returns the printers field, or a scripted failure in the CUPS
 * error domain, and each page request is copied into the shared pages list, then fails or succeeds
 * as the flags say. sample_printer builds a printer with two trays and two papers.
 */
#include "FakePrintBackend.h"
#include "base/QrlError.h"

#include <new>

namespace qrl::testing {

bool FakePrintBackend::list_printers(PrinterList& out, QrlError& error) {
  if (listing_fails) {
    error = QrlError{CupsErrorDomain, 1282, "service unavailable"};
    return false;
  }
  out = printers;
  return true;
}

namespace {

Paper letter_paper() {
  Paper letter;
  letter.width = 8.5;
  letter.height = 11;
  return letter;
}

}  // namespace

bool FakePrintBackend::print_page(const platform::PageRequest& request,
                                  const platform::DecodedImage& image,
                                  platform::PagePrinted& printed, QrlError& error) {
  using PaperChoice = platform::PageRequest::PaperChoice;
  // The throw comes before anything is recorded, so pages is left unchanged.
  if (page_throws) throw std::bad_alloc();
  FakePage page;
  page.printer_id = request.printer_id;
  page.input_slot = request.input_slot;
  page.job_name = request.job_name;
  // paper_set holds for any choice but printer_default; custom_paper only for own_size.
  page.paper_set = request.paper_choice != PaperChoice::printer_default;
  page.custom_paper = request.paper_choice == PaperChoice::own_size;
  page.paper = request.paper;
  page.landscape = request.landscape;
  // A failing page is still recorded, with printed false and no sizes.
  if (page_fails) {
    pages->push_back(page);
    error = QrlError{CupsErrorDomain, 1280, "client-error-bad-request"};
    return false;
  }
  page.printed = true;
  page.width_points = request.width_points;
  page.height_points = request.height_points;
  page.image_width = image.width;
  page.image_height = image.height;
  pages->push_back(page);
  // When the request left the paper to the printer, 8.5 x 11 letter is reported instead.
  printed.paper = page.paper_set ? page.paper : letter_paper();
  printed.format_supported = true;
  return true;
}

bool FakePrintBackend::default_paper(const std::string&, Paper& paper, QrlError&) {
  paper = letter_paper();
  return true;
}

Printer sample_printer(const std::string& id, const std::string& name) {
  Printer printer;
  printer.id = id;
  printer.name = name;
  printer.orientation = 270;
  printer.margins = Margins{0.25, 0.125, 0.25, 0.125, true};
  printer.trays = {{"Roll", "Label Roll", true}, {"Fanfold", "Fan-fold Stack", false}};
  // Tray 0 is "Roll", the first one listed.
  printer.default_tray = 0;
  printer.papers = {
      {"w288h432", "4 x 6\"", "na_index-4x6_4x6in", 4, 6, Margins{0, 0, 0, 0, true}, false},
      {"Letter", "US Letter", "na_letter_8.5x11in", 8.5, 11, Margins{0.5, 0.25, 0.5, 0.25, true},
       false}};
  return printer;
}

}  // namespace qrl::testing
