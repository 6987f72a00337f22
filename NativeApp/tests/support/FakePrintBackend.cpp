#include "FakePrintBackend.h"
#include "base/QrlError.h"

namespace qrl::testing {
namespace {

class FakeSession : public platform::PrintSession {
 public:
  FakeSession(std::shared_ptr<std::vector<FakePage>> pages, FakePage page, bool fails)
      : _pages(std::move(pages)), _page(std::move(page)), _fails(fails) {}
  ~FakeSession() override { _pages->push_back(_page); }

  void set_input_slot(const std::string& tray_id) override { _page.input_slot = tray_id; }
  void set_job_name(const std::string& name) override { _page.job_name = name; }
  void set_paper(const Paper& paper) override {
    _page.paper = paper;
    _page.paper_set = true;
  }
  void set_custom_paper(const Paper& paper) override {
    set_paper(paper);
    _page.custom_paper = true;
  }
  Paper paper() const override {
    if (_page.paper_set) return _page.paper;
    Paper letter;
    letter.width = 8.5;
    letter.height = 11;
    return letter;
  }
  void set_landscape(bool landscape) override { _page.landscape = landscape; }
  bool page_format_supported() override { return true; }
  bool print_page(const platform::DecodedImage& image, double width, double height,
                  QrlError& error) override {
    if (_fails) {
      error = QrlError{CupsErrorDomain, 1280, "client-error-bad-request"};
      return false;
    }
    _page.printed = true;
    _page.width_points = width;
    _page.height_points = height;
    _page.image_width = image.width;
    _page.image_height = image.height;
    return true;
  }

 private:
  std::shared_ptr<std::vector<FakePage>> _pages;
  FakePage _page;
  bool _fails;
};

}  // namespace

bool FakePrintBackend::list_printers(PrinterList& out, QrlError& error) {
  if (listing_fails) {
    error = QrlError{CupsErrorDomain, 1282, "service unavailable"};
    return false;
  }
  out = printers;
  return true;
}

std::unique_ptr<platform::PrintSession> FakePrintBackend::create_session(
    const std::string& printer_id, QrlError&) {
  FakePage page;
  page.printer_id = printer_id;
  return std::make_unique<FakeSession>(pages, page, page_fails);
}

Printer sample_printer(const std::string& id, const std::string& name) {
  Printer printer;
  printer.id = id;
  printer.name = name;
  printer.orientation = 270;
  printer.margins = Margins{0.25, 0.125, 0.25, 0.125, true};
  printer.trays = {{"Roll", "Label Roll", true}, {"Fanfold", "Fan-fold Stack", false}};
  printer.default_tray = 0;
  printer.papers = {
      {"w288h432", "4 x 6\"", "na_index-4x6_4x6in", 4, 6, Margins{0, 0, 0, 0, true}, false},
      {"Letter", "US Letter", "na_letter_8.5x11in", 8.5, 11, Margins{0.5, 0.25, 0.5, 0.25, true},
       false}};
  return printer;
}

}  // namespace qrl::testing
