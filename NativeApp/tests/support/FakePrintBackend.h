#pragma once

// A print backend without a printing system, for unit tests: the printers are
// what the test puts in, and every page request is written down.

#include "base/QrlError.h"
#include "platform/PrintBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace qrl::testing {

// What one page request asked for.
struct FakePage {
  std::string printer_id;
  std::string input_slot;
  std::string job_name;
  bool paper_set = false;
  bool custom_paper = false;
  Paper paper;
  bool landscape = false;
  bool printed = false;
  double width_points = 0;
  double height_points = 0;
  uint32_t image_width = 0;
  uint32_t image_height = 0;
};

class FakePrintBackend : public platform::PrintBackend {
 public:
  PrinterList printers;
  bool listing_fails = false;
  bool page_fails = false;   // print_page fails with a "CUPS" error
  bool page_throws = false;  // print_page throws, as when memory runs out
  std::shared_ptr<std::vector<FakePage>> pages = std::make_shared<std::vector<FakePage>>();

  bool list_printers(PrinterList& out, QrlError& error) override;
  bool print_page(const platform::PageRequest& request, const platform::DecodedImage& image,
                  platform::PagePrinted& printed, QrlError& error) override;
  // Letter, as a queue without a media list gets.
  bool default_paper(const std::string& printer_id, Paper& paper, QrlError& error) override;
};

// A printer record for tests: papers "4x6" (id "na_index-4x6_4x6in", name
// "4 x 6\"") and "Letter"; trays "Roll" (default) and "Fanfold".
Printer sample_printer(const std::string& id, const std::string& name);

}  // namespace qrl::testing
