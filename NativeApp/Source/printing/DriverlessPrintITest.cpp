// Printing to driverless (IPP Everywhere) printers as CUPS 2.4 sets them up:
// an ippeveprinter on loopback behind a private cupsd queue made with
// "-m everywhere", the printed dots read back from the PWG raster the printer
// kept.

#include "printing/PrintManager.h"

#include "DriverlessPrinter.h"
#include "PrintCommandMaker.h"
#include "PrintStandIns.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "logging/NativeAppLogging.h"
#include "platform/ImageDecoder.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "printing/ImageFormat.h"

#include <gtest/gtest.h>

#include <memory>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::DriverlessModel;
using testing::DriverlessPrinter;
using testing::PrivateCups;
using testing::PwgPage;

// An edge-to-edge label printer (every margin 0) whose own default, 4 x 6,
// is neither its first size nor its last.
DriverlessModel edge_label() {
  return {"Edge Label",
          {"oe_2x1-label_2x1in", "na_index-3x5_3x5in", "na_index-4x6_4x6in", "oe_4x4-label_4x4in"},
          "na_index-4x6_4x6in",
          0,
          203};
}

// Dark pixels of an image as the printer should print them.
std::vector<uint8_t> image_ink(const std::string& png, uint32_t& width, uint32_t& height) {
  const bytes data(png.begin(), png.end());
  platform::DecodedImage image;
  std::string reason;
  EXPECT_TRUE(platform::decode_image(data, detect_image_format(data), 1u << 26, image, reason))
      << reason;
  width = image.width;
  height = image.height;
  std::vector<uint8_t> ink(image.pixels.size());
  for (size_t i = 0; i < ink.size(); ++i) {
    const uint32_t p = image.pixels[i];
    const unsigned level = ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
    ink[i] = level < 128 ? 1 : 0;
  }
  return ink;
}

// Each dot of the page against the image drawn from its top-left corner at
// one dot per pixel; the number of dots that differ. (One pixel is one dot
// only where the image's extent is whole points: sides in whole inches at
// 203 dpi.)
size_t differing_dots(const PwgPage& page, const std::string& png) {
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> ink = image_ink(png, width, height);
  size_t wrong = 0;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      const bool expected = x < width && y < height && ink[size_t(y) * width + x];
      if (page.dark(x, y) != expected) ++wrong;
    }
  }
  return wrong;
}

class DriverlessPrintITest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    edge = new DriverlessPrinter(edge_label());
    edge->add_queue("edge");
  }

  static void TearDownTestSuite() {
    PrivateCups::instance().cancel_jobs("edge");
    PrivateCups::instance().remove_queue("edge");
    delete edge;
    edge = nullptr;
  }

  DriverlessPrintITest() {
    testing::use_print_keys(testing::development_print_keys());
    manager = std::make_unique<PrintManager>(print_helper::make_print_backend(),
                                             testing::offline_transfers());
  }

  // Prints through the whole road; the page the printer got, if any.
  std::vector<PwgPage> print(const DriverlessPrinter& printer, const std::string& queue,
                             const std::string& args, const std::string& png) {
    PrivateCups& cups = PrivateCups::instance();
    const size_t kept = printer.documents().size();
    const int before = cups.last_job(queue);
    auto sealed = testing::seal_print_command(testing::print_command_text("png-image", args, png),
                                              testing::development_print_keys());
    last_result = manager->print_image(sealed.print, sealed.printx);
    const int job = cups.last_job(queue);
    if (job == before) return {};
    EXPECT_TRUE(cups.wait_for_job(job)) << "job " << job << " did not complete";
    const std::string document = printer.wait_for_document(kept);
    if (document.empty()) {
      ADD_FAILURE() << "the printer kept no document of job " << job;
      return {};
    }
    std::string problem;
    std::vector<PwgPage> pages = testing::read_pwg_raster(document, problem);
    EXPECT_FALSE(pages.empty()) << problem;
    return pages;
  }

  static DriverlessPrinter* edge;
  std::unique_ptr<PrintManager> manager;
  std::pair<bool, std::string> last_result;
};

DriverlessPrinter* DriverlessPrintITest::edge = nullptr;

TEST_F(DriverlessPrintITest, WithoutAPaperTheEdgeToEdgePrintersOwnDefaultIsPrintedDotForDot) {
  const Printer* queue = find_printer(manager->printers(), "edge");
  ASSERT_NE(nullptr, queue);
  ASSERT_EQ(4u, queue->papers.size());
  const std::string label = testing::make_label_png(812, 1218);
  CapturedLog log;
  const std::vector<PwgPage> pages = print(*edge, "edge", "!edge!, 203", label);
  ASSERT_EQ(1u, pages.size()) << last_result.second;
  EXPECT_EQ("succeeded", last_result.second);
  const PwgPage& page = pages[0];
  EXPECT_EQ(203u, page.x_dpi);
  EXPECT_EQ(203u, page.y_dpi);
  EXPECT_EQ(288u, page.page_width);
  EXPECT_EQ(432u, page.page_height);
  ASSERT_EQ(812u, page.width);
  ASSERT_EQ(1218u, page.height);
  EXPECT_EQ(0u, differing_dots(page, label));
  EXPECT_TRUE(log.contains("Paper size:    w=4.00 h=6.00"));
  EXPECT_TRUE(
      log.contains("Queue edge names no default paper: printing on "
                   "na_index-4x6_4x6in_borderless, the printer's own default (its "
                   "media-default)"));
}

// A printer that names no default either: CUPS' choice, and the log says
// which paper that is and why.
TEST_F(DriverlessPrintITest, WithoutAnyDefaultTheLogSaysWhichPaperAndWhy) {
  DriverlessModel model = edge_label();
  model.name = "Edge Label Without Default";
  model.default_media.clear();
  DriverlessPrinter printer(model);
  printer.add_queue("nodefault");
  ASSERT_TRUE(manager->update_printers());
  CapturedLog log;
  const std::vector<PwgPage> pages =
      print(printer, "nodefault", "!nodefault!, 203", testing::make_label_png(406, 203));
  PrivateCups::instance().remove_queue("nodefault");
  ASSERT_EQ(1u, pages.size()) << last_result.second;
  EXPECT_EQ("succeeded", last_result.second);
  const std::string said = format_text("Paper size:    w=%.2f h=%.2f", pages[0].page_width / 72.0,
                                       pages[0].page_height / 72.0);
  EXPECT_TRUE(log.contains(said)) << said;
  EXPECT_TRUE(
      log.contains("Neither queue nodefault nor its printer names a default paper: "
                   "printing on "));
  EXPECT_TRUE(
      log.contains("the one CUPS chooses. Name a paper in the print command, or set the "
                   "queue's default: lpadmin -p nodefault -o media=<size>"));
}

// Names as a PPD queue's papers have them, from CUPS' words for the size:
// without "(Borderless)" where every size is, printable by name.
TEST_F(DriverlessPrintITest, PapersAreNamedByTheirSizeAndPrintByThatName) {
  DriverlessPrinter metric(
      {"Metric Label", {"om_100x150mm_100x150mm", "iso_a6_105x148mm"}, "", 300, 203});
  metric.add_queue("metric");
  ASSERT_TRUE(manager->update_printers());
  const struct {
    const char* queue;
    std::vector<std::string> names;
  } cases[] = {{"edge", {"2 x 1 in", "3 x 5 in", "4 x 4 in", "4 x 6 in"}},
               {"metric", {"100 x 150 mm", "105 x 148 mm"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    const Printer* queue = find_printer(manager->printers(), c.queue);
    ASSERT_NE(nullptr, queue);
    std::vector<std::string> names;
    for (const Paper& paper : queue->papers) names.push_back(paper.name);
    EXPECT_EQ(c.names, names);
  }
  const std::string label = testing::make_label_png(406, 609);
  const std::vector<PwgPage> pages = print(*edge, "edge", "!edge!, 203, , \"3 x 5 in\"", label);
  ASSERT_EQ(1u, pages.size()) << last_result.second;
  EXPECT_EQ(216u, pages[0].page_width);
  EXPECT_EQ(360u, pages[0].page_height);
  ASSERT_EQ(609u, pages[0].width);
  ASSERT_EQ(1015u, pages[0].height);
  EXPECT_EQ(0u, differing_dots(pages[0], label));
  PrivateCups::instance().remove_queue("metric");
}

// A printer CUPS found by DNS-SD and makes a queue for on demand (`lpstat -e`).
TEST_F(DriverlessPrintITest, ATemporaryQueueIsInTheCatalogueAndPrints) {
  const std::string temporary = edge->wait_for_temporary_queue();
  ASSERT_FALSE(temporary.empty()) << "DNS-SD did not find the printer";
  manager->update_printers();
  const Printer* queue = find_printer(manager->printers(), temporary);
  ASSERT_NE(nullptr, queue);
  EXPECT_EQ("Edge Label", queue->name);
  ASSERT_EQ(4u, queue->papers.size());
  EXPECT_EQ("4 x 6 in", queue->papers[3].name);
  const std::string label = testing::make_label_png(609, 406);
  const std::vector<PwgPage> pages =
      print(*edge, temporary, "!Edge Label!, 203, , \"4 x 6 in\"", label);
  ASSERT_EQ(1u, pages.size()) << last_result.second;
  EXPECT_EQ("succeeded", last_result.second);
  EXPECT_EQ(812u, pages[0].width);
  EXPECT_EQ(1218u, pages[0].height);
  EXPECT_EQ(0u, differing_dots(pages[0], label));
}

// No print server: no printers, and every print says why and what to do,
// the log once at its default level; once it is back, printing works again
// without a new print manager.
TEST_F(DriverlessPrintITest, WithoutThePrintServerPrintsSaySoUntilItIsBack) {
  PrivateCups& cups = PrivateCups::instance();
  ASSERT_NE(0, manager->printer_count());
  const std::string label = testing::make_label_png(406, 203);
  cups.stop();
  const std::string status =
      "failed: The print server (CUPS) at 127.0.0.1:" + std::to_string(cups.port()) +
      " cannot be reached. Start it with \"sudo systemctl start cups\" (install the package "
      "cups first if it is missing), then try again.";
  {
    CapturedLog log(Poco::Message::PRIO_FATAL);  // what a default log keeps
    EXPECT_TRUE(manager->update_printers());
    EXPECT_EQ(0, manager->printer_count());
    EXPECT_EQ(R"({"printer":[]})", manager->printer_info(false));
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_TRUE(print(*edge, "edge", "!edge!, 203", label).empty());
      EXPECT_EQ(status, last_result.second);
    }
    ASSERT_EQ(1u, log.texts().size());
    EXPECT_NE(std::string::npos, status.find(log.texts()[0]));
  }
  cups.start_again();
  const std::vector<PwgPage> pages = print(*edge, "edge", "!edge!, 203", label);
  ASSERT_EQ(1u, pages.size()) << last_result.second;
  EXPECT_EQ("succeeded", last_result.second);
  EXPECT_EQ(0u, differing_dots(pages[0], label));
  EXPECT_NE(nullptr, find_printer(manager->printers(), "edge"));
}

}  // namespace
}  // namespace qrl
