// The test label's drawing, dot by dot, at the resolutions of common label
// printers, and the way to the print job (a fake backend records the page).

#include "printing/TestLabel.h"

#include "FakePrintBackend.h"
#include "TestLabelCheck.h"
#include "printing/PrintManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qrl {
namespace {

// True only for opaque black (0xFF000000); pixels are row-major, so dot (x, y) sits at y * width +
// x. There is no bounds check, so callers keep x and y inside the image.
bool black(const platform::DecodedImage& image, int x, int y) {
  return image.pixels[size_t(y) * image.width + size_t(x)] == 0xFF000000u;
}

// One drawing case: the paper in inches, its imageable-area margins, and the area's first and last
// dots that check_test_label expects on the drawn label.
struct LabelCase {
  const char* name;
  uint32_t dpi;
  double width, height;
  Margins margins;
  // The imageable area's first and last dots as a person counts them.
  int left, top, right, bottom;
};

// Worked example for Letter at 300 dpi: 8.5 in is 2550 dots, and a 0.25 in margin is 75 dots, so
// the area runs from dot 75 to 2550 - 75 - 1 = 2474. The 0.5 in margins give 150 dots each, and
// 3300 - 150 - 1 = 3149. In both margin cases the 0.5 in and 0.25 in values land on top/bottom and
// sides as these numbers show.
const LabelCase k_cases[] = {
    {"4x6 at 203 dpi, edge to edge", 203, 4, 6, {0, 0, 0, 0, true}, 0, 0, 811, 1217},
    {"4x6 at 300 dpi, edge to edge", 300, 4, 6, {0, 0, 0, 0, true}, 0, 0, 1199, 1799},
    // 2.25 in at 203 dpi is 456.75 dots: 456 are wholly on the paper.
    {"2.25x1.25 at 203 dpi, margins unknown", 203, 2.25, 1.25, {}, 0, 0, 455, 252},
    // Margins 0.25 / 0.125 in: 50.75 and 25.375 dots at 203 dpi, so the area
    // starts at dots 51 and 26 and ends at 786.625 and 1167.25 dots: dots 785
    // and 1166 are its last whole ones.
    {"4x6 at 203 dpi with margins", 203, 4, 6, {0.25, 0.125, 0.25, 0.125, true}, 26, 51, 785, 1166},
    {"Letter at 300 dpi with margins",
     300,
     8.5,
     11,
     {0.5, 0.25, 0.5, 0.25, true},
     75,
     150,
     2474,
     3149},
};

// The text is the same for every case, so only size, margins and resolution differ between
// drawings. The paper name stays "4 x 6 in" even for Letter, and dpi_assumed stays false.
TestLabelFacts facts_of(const LabelCase& c) {
  TestLabelFacts facts;
  facts.printer_name = "Label Printer";
  facts.paper_name = "4 x 6 in";
  facts.paper_width = c.width;
  facts.paper_height = c.height;
  facts.margins = c.margins;
  facts.dpi = c.dpi;
  facts.date = "2026-12-13 10:42";
  facts.version = "1.0.0";
  return facts;
}

// Each expected dot is n * dpi / units rounded to the nearest dot. For example, 5 tenths at 203
// dpi is 101.5, which becomes 102; 1 mm at 203 dpi is 7.99, which becomes 8; 127 mm is 5 in, which
// is 1015. Tick 0 stays on dot 0.
TEST(TestLabelTest, DotsAndTicksAtTheResolution) {
  struct {
    uint32_t n;
    double units;
    uint32_t dpi;
    uint32_t dot;
  } ticks[] = {{1, 10, 203, 20},     {5, 10, 203, 102},      {10, 10, 203, 203}, {1, 25.4, 203, 8},
               {5, 25.4, 203, 40},   {127, 25.4, 203, 1015}, {1, 10, 300, 30},   {1, 25.4, 300, 12},
               {10, 25.4, 300, 118}, {0, 25.4, 300, 0}};
  for (const auto& t : ticks)
    EXPECT_EQ(t.dot, test_label_tick_dot(t.n, t.units, t.dpi)) << t.n << " / " << t.units;
  // Sides are floored to whole dots: 4 * 203 = 812, and 2.25 * 203 = 456.75 becomes 456.
  EXPECT_EQ(812u, test_label_dots(4, 203));
  EXPECT_EQ(456u, test_label_dots(2.25, 203));
  EXPECT_EQ(1200u, test_label_dots(4, 300));
  // 101.6 mm as CUPS gives it, in hundredths of a millimetre.
  EXPECT_EQ(812u, test_label_dots(10160 / 2540.0, 203));
}

// Adding 1e-9 before flooring keeps a product that floating point puts a hair below a whole number
// from losing a dot. The image must then have exactly w * h pixels.
TEST(TestLabelTest, BordersAndRulersDotForDot) {
  for (const LabelCase& c : k_cases) {
    SCOPED_TRACE(c.name);
    const platform::DecodedImage image = draw_test_label(facts_of(c));
    const int w = int(std::floor(c.width * c.dpi + 1e-9));
    const int h = int(std::floor(c.height * c.dpi + 1e-9));
    ASSERT_EQ(uint32_t(w), image.width);
    ASSERT_EQ(uint32_t(h), image.height);
    ASSERT_EQ(size_t(w) * h, image.pixels.size());
    EXPECT_FALSE(image.has_alpha);
    // Every pixel must be pure opaque black or pure white, with no grey from smoothing and no
    // transparency.
    for (uint32_t p : image.pixels) ASSERT_TRUE(p == 0xFF000000u || p == 0xFFFFFFFFu);
    testing::check_test_label([&](int x, int y) { return black(image, x, y); },
                              {int(c.dpi), w, h, c.left, c.top, c.right, c.bottom});
  }
}

// Each change is applied to a copy of the first case's facts. The change must alter the pixels but
// keep the image size, and row 1 must match the unchanged label.
TEST(TestLabelTest, TextSaysWhatWasUsed) {
  const LabelCase& c = k_cases[0];
  TestLabelFacts facts = facts_of(c);
  const platform::DecodedImage first = draw_test_label(facts);
  struct {
    const char* name;
    void (*change)(TestLabelFacts&);
  } changes[] = {
      {"printer", [](TestLabelFacts& f) { f.printer_name = "Other"; }},
      {"paper", [](TestLabelFacts& f) { f.paper_name = "4 x 6 Label"; }},
      {"date", [](TestLabelFacts& f) { f.date = "2026-12-14 10:42"; }},
      {"version", [](TestLabelFacts& f) { f.version = "1.0.1"; }},
      {"resolution assumed", [](TestLabelFacts& f) { f.dpi_assumed = true; }},
      {"margins unknown", [](TestLabelFacts& f) { f.margins = Margins{}; }},
      {"not printable text", [](TestLabelFacts& f) { f.printer_name = "Label Printer\xC3\xA9"; }},
  };
  // The non-ASCII printer name case requires that such a name still changes the drawing rather
  // than leaving the label as it was.
  for (const auto& change : changes) {
    TestLabelFacts changed = facts;
    change.change(changed);
    const platform::DecodedImage other = draw_test_label(changed);
    ASSERT_EQ(first.pixels.size(), other.pixels.size()) << change.name;
    EXPECT_NE(first.pixels, other.pixels) << change.name << " is not on the label";
    // Text changes only the middle: the rulers stay where they are.
    for (int x = 0; x < int(first.width); ++x)
      ASSERT_EQ(black(first, x, 1), black(other, x, 1)) << change.name;
  }
}

TEST(TestLabelTest, NothingDrawnForWhatCannotBePrinted) {
  struct {
    const char* name;
    double width, height;
    uint32_t dpi;
  } cases[] = {{"no resolution", 4, 6, 0},
               {"no width", 0, 6, 203},
               {"less than a dot", 0.001, 6, 203},
               {"wider than the helper draws", 200, 1, 203},
               {"more pixels than an image may have", 100, 100, 600}};
  for (const auto& c : cases) {
    TestLabelFacts facts;
    facts.paper_width = c.width;
    facts.paper_height = c.height;
    facts.dpi = c.dpi;
    const platform::DecodedImage image = draw_test_label(facts);
    EXPECT_EQ(0u, image.width) << c.name;
    EXPECT_TRUE(image.pixels.empty()) << c.name;
  }
}

// Through the print manager to a session of a fake backend.
class TestLabelPrintTest : public ::testing::Test {
 protected:
  // The manager takes ownership of the fake. The raw backend pointer stays usable while the
  // manager lives, so tests can set page_fails later. pages shares the fake's record of sent
  // pages. The label printer reports 203 dpi; the office printer reports none.
  TestLabelPrintTest() {
    auto* fake = new testing::FakePrintBackend;
    backend = fake;
    Printer label = testing::sample_printer("label", "Label Printer");
    label.dpi = 203;
    Printer office = testing::sample_printer("office", "Office Printer");
    fake->printers = {label, office};
    pages = fake->pages;
    manager = std::make_unique<PrintManager>(std::unique_ptr<platform::PrintBackend>(fake));
  }

  testing::FakePrintBackend* backend = nullptr;
  std::shared_ptr<std::vector<testing::FakePage>> pages;
  std::unique_ptr<PrintManager> manager;
};

// The printer is named by id or by display name, and the paper by name ("4 x 6\"" becomes its id)
// or by id. An empty paper sets none on the session, so the expected id is empty and the size is
// the fake's default Letter.
TEST_F(TestLabelPrintTest, PrintsAtThePrintersResolution) {
  struct {
    const char* printer;
    const char* paper;
    uint32_t dpi;
    bool assumed;
    double width, height;  // inches
    const char* paper_id;  // what the session was given; empty: its default
  } cases[] = {
      {"label", "4 x 6\"", 203, false, 4, 6, "na_index-4x6_4x6in"},
      {"Label Printer", "na_letter_8.5x11in", 203, false, 8.5, 11, "na_letter_8.5x11in"},
      // No resolution from the printer: the print commands' default.
      {"office", "4 x 6\"", 200, true, 4, 6, "na_index-4x6_4x6in"},
      // No paper named: the session's default (the fake's Letter).
      {"label", "", 203, false, 8.5, 11, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.printer) + " / " + c.paper);
    pages->clear();
    TestLabelResult result = print_test_label(*manager, c.printer, c.paper);
    EXPECT_TRUE(result.ok) << result.status;
    EXPECT_EQ("succeeded", result.status);
    EXPECT_EQ("succeeded", manager->print_status());
    EXPECT_EQ(c.dpi, result.dpi);
    EXPECT_EQ(c.assumed, result.dpi_assumed);
    EXPECT_EQ(c.width, result.paper_width);
    EXPECT_EQ(c.height, result.paper_height);
    ASSERT_FALSE(pages->empty());
    const testing::FakePage& page = pages->back();
    EXPECT_TRUE(page.printed);
    EXPECT_EQ(result.printer_id, page.printer_id);
    EXPECT_EQ(c.paper_id, page.paper_set ? page.paper.id : std::string());
    EXPECT_FALSE(page.landscape);
    EXPECT_EQ(test_label_dots(c.width, c.dpi), page.image_width);
    EXPECT_EQ(test_label_dots(c.height, c.dpi), page.image_height);
    // One image pixel is one dot: 72 / dpi points, whole points as for any print.
    EXPECT_EQ(std::floor(page.image_width * 72.0 / c.dpi), page.width_points);
    EXPECT_EQ(std::floor(page.image_height * 72.0 / c.dpi), page.height_points);
    EXPECT_NE(std::string::npos, test_label_summary(result).find("Test label printed on"));
  }
}

// Each status must start with the expected text (find returns 0), so "Name one of:" may list more
// after it. The summary must start "Test label not printed: " and never carry the "failed: "
// prefix. page_fails is set in every case, so no case inherits the previous one's failure.
TEST_F(TestLabelPrintTest, SaysWhyNothingWasPrinted) {
  struct {
    const char* printer;
    const char* paper;
    bool page_fails;
    const char* says;
  } cases[] = {
      {"nowhere", "", false, "Printer \"nowhere\" not found. Name one of: label (Label Printer)"},
      {"label", "A4", false, "The printer label has no paper \"A4\". Name one of: \"4 x 6\"\""},
      {"label", "", true, "failed: client-error-bad-request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    backend->page_fails = c.page_fails;
    TestLabelResult result = print_test_label(*manager, c.printer, c.paper);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(0u, result.status.find(c.says)) << result.status;
    const std::string summary = test_label_summary(result);
    EXPECT_EQ(0u, summary.find("Test label not printed: ")) << summary;
    EXPECT_EQ(std::string::npos, summary.find("failed: ")) << summary;
  }
}

// A fake with no printers stands for a printing system that lists nothing. The status must tell
// the person to start the CUPS service.
TEST(TestLabelNoPrinters, PointsAtThePrintServer) {
  auto* fake = new testing::FakePrintBackend;
  PrintManager manager{std::unique_ptr<platform::PrintBackend>(fake)};
  TestLabelResult result = print_test_label(manager, "label", "");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(std::string::npos, result.status.find("systemctl start cups")) << result.status;
}

}  // namespace
}  // namespace qrl
