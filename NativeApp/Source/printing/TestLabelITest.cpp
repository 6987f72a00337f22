// The test label printed through the print manager, the printing helper and
// a private cupsd whose queues keep the PDF: the page has the paper's size,
// and rendered back at the printer's resolution every ruler tick and both
// frames are on the dots they were drawn on. The printed labels are kept,
// as PDF and PNG, in <build>/tests/test-label/.

#include "printing/TestLabel.h"

#include "PrintedPage.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestLabelCheck.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "printing/PrintManager.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace qrl {
namespace {

using testing::PrivateCups;

// Where the printed labels are kept for a person to look at.
std::string results_folder() {
  const std::string folder = testing::app_root() + "/tests/test-label/";
  Poco::File(folder).createDirectories();
  return folder;
}

class TestLabelITest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    PrivateCups& cups = PrivateCups::instance();
    // 4 x 6 in (the default) and 2 x 1 in edge to edge, US Letter with
    // margins; the PPDs' resolutions.
    for (int dpi : {203, 300})
      cups.add_queue(format_text("tl%d", dpi),
                     testing::test_data(format_text("qrl-label-%ddpi.ppd", dpi)),
                     format_text("Label Printer %d", dpi));
    // A PPD that names no resolution (CUPS says 300 dpi of its own for it).
    cups.add_queue("tlnodpi", testing::test_data("qrl-label.ppd"), "Label Printer");
  }
  static void TearDownTestSuite() {
    for (const char* queue : {"tl203", "tl300", "tlnodpi"})
      PrivateCups::instance().remove_queue(queue);
  }

  TestLabelITest() : manager(print_helper::make_print_backend()) {}

  // Prints and waits for the queue's job; the printed PDF's path, empty when
  // nothing was printed.
  std::string print(const std::string& queue, const std::string& paper, TestLabelResult& result) {
    PrivateCups& cups = PrivateCups::instance();
    const std::string output = cups.output_path(queue);
    unlink(output.c_str());
    const int before = cups.last_job(queue);
    result = print_test_label(manager, queue, paper);
    const int job = cups.last_job(queue);
    if (job == before) return {};
    EXPECT_TRUE(cups.wait_for_job(job)) << "job " << job << " did not complete";
    return output;
  }

  PrintManager manager;
};

TEST_F(TestLabelITest, PrintedDotForDotAtThePrintersResolution) {
  struct {
    const char* queue;
    const char* paper;  // as a person names it; empty: the printer's default
    int dpi;
    bool assumed;                  // the printer does not say; the print default
    double width, height;          // points
    int left, top, right, bottom;  // the imageable area's dots
    const char* saved;             // file name in results_folder()
  } cases[] = {
      {"tl203", "", 203, false, 288, 432, 0, 0, 811, 1217, "label-4x6-203dpi"},
      {"tl300", "4 x 6 Label", 300, false, 288, 432, 0, 0, 1199, 1799, "label-4x6-300dpi"},
      {"tl203", "2 x 1 Label", 203, false, 144, 72, 0, 0, 405, 202, "label-2x1-203dpi"},
      // Margins 0.25 in at the sides, 0.5 in at top and bottom.
      {"tl300", "US Letter", 300, false, 612, 792, 75, 150, 2474, 3149, "letter-300dpi"},
      {"tlnodpi", "", 200, true, 288, 432, 0, 0, 799, 1199, "label-4x6-resolution-unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " / " + c.paper);
    TestLabelResult result;
    const std::string pdf = print(c.queue, c.paper, result);
    ASSERT_TRUE(result.ok) << result.status;
    EXPECT_EQ(c.queue, result.printer_id);
    EXPECT_EQ(uint32_t(c.dpi), result.dpi) << "the resolution the queue's PPD gives";
    EXPECT_EQ(c.assumed, result.dpi_assumed);
    EXPECT_EQ(c.width / 72, result.paper_width);
    EXPECT_EQ(c.height / 72, result.paper_height);
    ASSERT_FALSE(pdf.empty()) << "no job reached the queue";

    // The page as CUPS got it: the paper's size, upright.
    const testing::PrintedPage page = testing::read_printed_page(pdf);
    ASSERT_TRUE(page.read);
    EXPECT_NEAR(c.width, page.width, 0.01);
    EXPECT_NEAR(c.height, page.height, 0.01);
    EXPECT_EQ(0, page.rotation);

    // Rendered back at the printer's resolution without smoothing: the
    // label's dots.
    const testing::GreyRaster raster = testing::render_printed_page(pdf, c.dpi);
    const int w = int(std::lround(c.width / 72 * c.dpi));
    const int h = int(std::lround(c.height / 72 * c.dpi));
    ASSERT_EQ(w, raster.width);
    ASSERT_EQ(h, raster.height);
    testing::check_test_label([&](int x, int y) { return raster.dark(x, y); },
                              {c.dpi, w, h, c.left, c.top, c.right, c.bottom});

    const std::string saved = results_folder() + c.saved;
    testing::write_file(saved + ".pdf", testing::read_file(pdf));
    const std::string png = "pdftocairo -png -gray -antialias none -singlefile -r " +
                            std::to_string(c.dpi) + " '" + pdf + "' '" + saved + "'";
    EXPECT_EQ(0, std::system(png.c_str()));
  }
}

}  // namespace
}  // namespace qrl
