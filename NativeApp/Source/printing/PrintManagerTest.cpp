/*
 * Tests PrintManager end to end against a fake print backend and fake network transfers. Each test
 * seals a print command text with the development keys and hands it to print_image. It then checks
 * the returned handled flag and status, the pages the fake backend recorded, the captured postback
 * and the log lines. The fixture gives the manager ownership of the backend but keeps a raw
 * pointer to it for inspection. Its transfer lambdas record each call in fixture fields that a
 * test may change between prints.
 */
#include "printing/PrintManager.h"

#include "FakePrintBackend.h"
#include "PrintCommandMaker.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "base/AppConfig.h"
#include "printing/ImageFormat.h"
#include "printing/PrintJob.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::FakePage;
using testing::FakePrintBackend;
using testing::make_jpeg;
using testing::make_png;
using testing::sample_printer;

// The postbacks asked for, answered with `result`.
struct Postback {
  // Returned by the fake postback; false makes a printed job end as "failed: Post-print NPError:
  // 0x0001".
  bool result = true;
  // Counts every postback call, so tests can check that a job which did not print is never posted
  // back.
  int calls = 0;
  std::string url, body;
};

// The downloads asked for: `body`, or an exception of `failure`.
struct Downloads {
  // Copied into the caller's image only when failure is empty.
  bytes body;
  // When non-empty, the fake download returns PrintStatus::failed with this text and leaves the
  // image untouched.
  std::string failure;
  // The last URL the manager asked to download, recorded even when the download fails.
  std::string url;
};

class PrintManagerTest : public testing::SandboxTest {
 protected:
  PrintManagerTest() {
    // Installs the development keys so that commands sealed with the same keys authenticate.
    testing::use_print_keys(testing::development_print_keys());
    // One printer, addressed in the tests by its id ("!label!") or its name ("!Label Printer!");
    // either way the page records printer_id "label".
    backend->printers = {sample_printer("label", "Label Printer")};
    PrintTransfers transfers;
    // The lambdas read the fixture fields at call time, so a test can flip postback.result or
    // downloads.failure between prints.
    transfers.post_back = [this](const std::string& url, const std::string& body) {
      ++postback.calls;
      postback.url = url;
      postback.body = body;
      return postback.result;
    };
    transfers.download_image = [this](const std::string& url, bytes& image) {
      downloads.url = url;
      if (!downloads.failure.empty()) return PrintStatus::failed(downloads.failure);
      image = downloads.body;
      return PrintStatus();
    };
    // The manager owns the backend from here on; the raw backend pointer stays valid for as long
    // as manager lives.
    manager = std::make_unique<PrintManager>(std::unique_ptr<platform::PrintBackend>(backend),
                                             std::move(transfers));
  }

  // Seals and prints "print-image from <kind> to printer(<args>):<url>::<content>".
  std::pair<bool, std::string> print(const std::string& kind, const std::string& args,
                                     const bytes& content, const std::string& url = "",
                                     const std::string& body = "") {
    // Builds the command text from its parts; an empty url means no postback.
    return print_text(testing::print_command_text(kind, args, content, url, body));
  }
  std::pair<bool, std::string> print_text(const std::string& text) {
    // Yields the command text (print) and its authenticator (printx), the two arguments
    // print_image expects.
    auto sealed = testing::seal_print_command(text, testing::development_print_keys());
    return manager->print_image(sealed.print, sealed.printx);
  }
  const FakePage& last_page() {
    EXPECT_FALSE(backend->pages->empty());
    return backend->pages->back();
  }

  // Before the manager, whose transfers report to them.
  Postback postback;
  Downloads downloads;
  // Raw pointer whose ownership passes to the manager in the constructor.
  FakePrintBackend* backend = new FakePrintBackend;
  std::unique_ptr<PrintManager> manager;
  // At the default 200 dpi this is 2 x 1.5 inches, which is 144 x 108 points.
  bytes png = make_png(400, 300);
};

// With no dpi in the command the default 200 applies: 400/200 = 2.00 in = 144 pt and 300/200 =
// 1.50 in = 108 pt, drawn at the page origin.
TEST_F(PrintManagerTest, PrintsAnEmbeddedImageFromTheTopLeftAtTheDefaultResolution) {
  CapturedLog log;
  auto [handled, status] =
      print("png-image", "!Label Printer!", png, "https://post/back", "label=7&state=printed");
  EXPECT_TRUE(handled);
  EXPECT_EQ("succeeded", status);
  const FakePage& page = last_page();
  EXPECT_TRUE(page.printed);
  EXPECT_EQ("label", page.printer_id);
  EXPECT_EQ("Quorlin Print Job", page.job_name);
  EXPECT_EQ(144, page.width_points);
  EXPECT_EQ(108, page.height_points);
  EXPECT_FALSE(page.landscape);
  EXPECT_EQ(1, postback.calls);
  EXPECT_EQ("https://post/back", postback.url);
  // The body goes back as the command wrote it, in Base64.
  const std::string body = testing::base64_text("label=7&state=printed");
  EXPECT_EQ(body, postback.body);
  // The log shows the postback body in the same Base64 form that is posted.
  const std::string body_line = "QRLPrintCommand.postback_body = " + body;
  // Each expected text must appear in the captured log; the blob entry is matched only by its
  // prefix.
  for (const char* line :
       {"QRLPrintCommand.print_source = png-image", "QRLPrintCommand.printer_index = 0",
        "QRLPrintCommand.postback_url = https://post/back", body_line.c_str(),
        "QRLPrintCommand.print_content = BLOB[", "Print status: printing",
        "Print status: succeeded", "PrintOptions.dpi = 200", "Orientation: Portrait",
        "Image pixels: w=400.00 h=300.00", "Image size @ 200 dpi: w=2.00 h=1.50",
        "Dest rect:     x=0.00 y=0.00 w=2.00 h=1.50"})
    EXPECT_TRUE(log.contains(line)) << line;
}

// Points are pixels * 72 / dpi, truncated: 401 px at 200 dpi gives 144.36, so 144; 3 x 2 px at 100
// dpi gives 2.16 and 1.44, so 2 x 1. An empty dpi falls back to 200.
TEST_F(PrintManagerTest, OnePixelIsSeventyTwoOverDpiPointsTruncated) {
  struct Case {
    int width, height;
    const char* dpi;
    double points_w, points_h;
  } cases[] = {
      {400, 300, "", 144, 108},       {400, 300, ", 300", 96, 72}, {401, 300, ", 200", 144, 108},
      {812, 1218, ", 203", 288, 432}, {3, 2, ", 100", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + c.dpi);
    auto result = print("png-image", std::string("!label!") + c.dpi, make_png(c.width, c.height));
    EXPECT_EQ("succeeded", result.second);
    EXPECT_EQ(c.points_w, last_page().width_points);
    EXPECT_EQ(c.points_h, last_page().height_points);
  }
  // The same truncation, checked directly: 812 * 72 / 203 is exactly 288.
  EXPECT_EQ(288u, image_extent_points(812, 203));
  EXPECT_EQ(144u, image_extent_points(401, 200));
}

TEST_F(PrintManagerTest, JpegImagesPrint) {
  // 50 px at 100 dpi is 0.5 in, so 36 points; image_width stays in pixels.
  auto result = print("jpg-image", "!label!, 100", make_jpeg(50, 20, 0x102030));
  EXPECT_EQ("succeeded", result.second);
  EXPECT_EQ(36, last_page().width_points);
  EXPECT_EQ(50u, last_page().image_width);
}

// The arguments after the printer are dpi, tray, paper, width, height and orientation. A tray
// given by its display name maps to its slot id, and "US Letter" maps to its media id. An empty
// tray or paper leaves the page's field empty.
TEST_F(PrintManagerTest, OrientationTrayAndPaper) {
  struct Case {
    const char* args;
    bool landscape;
    const char* slot;
    const char* paper;
  } cases[] = {
      {"!label!, 200, \"Fan-fold Stack\", \"US Letter\", 0, 0, default", false, "Fanfold",
       "na_letter_8.5x11in"},
      {"!label!, 200, \"Roll\", \"na_index-4x6_4x6in\", 0, 0, landscape", true, "Roll",
       "na_index-4x6_4x6in"},
      {"!label!, 200, , , 0, 0, portrait", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ("succeeded", print("png-image", c.args, png).second);
    EXPECT_EQ(c.landscape, last_page().landscape);
    EXPECT_EQ(c.slot, last_page().input_slot);
    EXPECT_EQ(c.paper, last_page().paper.id);
  }
}

// An unknown tray is logged and the page goes to the printer's default slot, shown as an empty
// input_slot.
TEST_F(PrintManagerTest, UnknownTrayPrintsOnTheDefaultTray) {
  CapturedLog log;
  EXPECT_EQ("succeeded", print("png-image", "!label!, 200, \"Drawer 9\"", png).second);
  EXPECT_TRUE(log.contains("Tray 'Drawer 9' not found"));
  EXPECT_EQ("", last_page().input_slot);
}

// Width 4 and height 6 both above zero make a custom paper, named with padded two-decimal sizes
// and using the printer's margins.
TEST_F(PrintManagerTest, CustomSizeUsesThePrinterMargins) {
  EXPECT_EQ("succeeded", print("png-image", "!label!, 203, , , 4, 6", png).second);
  const FakePage& page = last_page();
  EXPECT_TRUE(page.custom_paper);
  EXPECT_EQ("Custom  4.00 x  6.00", page.paper.name);
  EXPECT_EQ(4, page.paper.width);
  EXPECT_EQ(6, page.paper.height);
  EXPECT_EQ(backend->printers[0].margins, page.paper.margins);
}

// Each side must lie from 0.01 to 845 inches. The status echoes refused sizes in shortest form, so
// 1000000 shows as 1e+06 and the 309-digit value as 1e+308.
TEST_F(PrintManagerTest, CustomSizesCupsCannotTakeAreRefusedBeforePrinting) {
  const std::string too_large = "1" + std::string(308, '0');  // 1e308, as the server may send it
  const struct {
    std::string size;
    const char* refused;  // the sizes in the status, or null when it prints
  } cases[] = {
      {"845, 6", nullptr},         {"0.01, 845", nullptr},      {"845.01, 6", "845.01 x 6"},
      {"845000, 6", "845000 x 6"}, {"1000000, 6", "1e+06 x 6"}, {"4, " + too_large, "4 x 1e+308"},
      {"0.009, 6", "0.009 x 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Cleared so that the empty check below sees only the pages of this case.
    backend->pages->clear();
    const std::string status = print("png-image", "!label!, 203, , , " + c.size, png).second;
    if (!c.refused) {
      EXPECT_EQ("succeeded", status);
      continue;
    }
    EXPECT_EQ(std::string("failed: Custom paper size ") + c.refused +
                  " inches cannot be printed: each side must be from 0.01 to 845 inches. Choose "
                  "a paper size within that range.",
              status);
    EXPECT_TRUE(backend->pages->empty()) << "no session was opened";
  }
  // A size of zero is no size of its own: the paper of the command prints.
  EXPECT_EQ("succeeded", print("png-image", "!label!, 203, , , 0, 6", png).second);
  EXPECT_FALSE(last_page().custom_paper);
}

// Three printers share one name, and the number after the name picks among them from zero:
// "!Shared!2!" is q3 and "!Shared!1!" is q2. Without a number the first, q1, prints.
TEST_F(PrintManagerTest, TheInstanceChoosesThePrinterThatPrints) {
  backend->printers = {sample_printer("q1", "Shared"), sample_printer("q2", "Shared"),
                       sample_printer("q3", "Shared")};
  backend->printers[2].trays[1] = {"Drawer", "Bottom Drawer", false};
  // Needed so that the manager sees the replaced printer list.
  manager->update_printers();
  EXPECT_EQ("succeeded", print("png-image", "!Shared!2!, 200, \"Bottom Drawer\"", png).second);
  EXPECT_EQ("q3", last_page().printer_id);
  // On q3 the tray named "Bottom Drawer" maps to the slot "Drawer".
  EXPECT_EQ("Drawer", last_page().input_slot);
  EXPECT_EQ("succeeded", print("png-image", "!Shared!1!", png).second);
  EXPECT_EQ("q2", last_page().printer_id);
  EXPECT_EQ("succeeded", print("png-image", "!Shared!", png).second);
  EXPECT_EQ("q1", last_page().printer_id);
}

// In the last case one pixel at 200 dpi is 72/200 = 0.36 pt, truncated to 0, which ends as an
// internal error. "An instance too many" asks for the second printer of a name that only one
// printer has.
TEST_F(PrintManagerTest, FailuresEndInTheStatus) {
  struct Case {
    const char* what;
    std::string kind, args;
    bytes content;
    const char* status;
  } cases[] = {
      {"unknown printer", "png-image", "!Nobody!", png,
       "failed: Printer not found (Error Code -1)"},
      {"an instance too many", "png-image", "!Label Printer!1!", png,
       "failed: Printer not found (Error Code -1)"},
      {"GIF command", "gif-image", "!label!", testing::gif_header(),
       "failed: Print command format not recognized"},
      {"GIF data in a PNG command", "png-image", "!label!", testing::gif_header(),
       "failed: Unknown Image Format (Error Code -3)"},
      {"not an image", "jpg-image", "!label!", "hello",
       "failed: Unknown Image Format (Error Code -3)"},
      {"truncated PNG", "png-image", "!label!", png.substr(0, 60),
       "failed: Unknown Image Format (Error Code -3)"},
      {"image smaller than a point", "png-image", "!label!, 200", make_png(1, 1),
       "failed: Internal error (Error Code -4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A success first, so each failing status is seen to replace "succeeded" in print_status.
    ASSERT_EQ("succeeded", print("png-image", "!label!", png).second);
    size_t pages = backend->pages->size();
    auto [handled, status] = print(c.kind, c.args, c.content);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.status, manager->print_status());
    // Any page the failing command opened must stay unprinted.
    for (size_t i = pages; i < backend->pages->size(); ++i)
      EXPECT_FALSE((*backend->pages)[i].printed);
  }
}

// The sealed text ends in " x" after its content, so it authenticates but fails to parse at "x".
TEST_F(PrintManagerTest, CommandsThatDoNotOpenOrParse) {
  auto sealed = testing::seal_print_command(
      "print-image from png-image to printer(!label!):::AAAA x", testing::development_print_keys());
  auto other = testing::seal_print_command("anything", testing::development_print_keys());
  struct Case {
    const char* what;
    std::string print, printx;
    const char* status;
  } cases[] = {
      {"no print", "", sealed.printx, "failed: Missing or invalid print command"},
      {"no printx", sealed.print, "", "failed: Missing or invalid print command"},
      {"printx of another text", sealed.print, other.printx,
       "failed: Print command failed authentication"},
      {"printx too short", sealed.print, sealed.printx.substr(0, 24),
       "failed: Print command failed authentication"},
      {"syntax", sealed.print, sealed.printx, "failed: Print command syntax error"},
  };
  // None of these is handled. A missing half of the pair is invalid, a printx of other text or cut
  // to 24 characters fails authentication, and a good seal over bad syntax is a syntax error.
  for (const Case& c : cases) {
    CapturedLog log;
    auto [handled, status] = manager->print_image(c.print, c.printx);
    EXPECT_FALSE(handled) << c.what;
    EXPECT_EQ(c.status, status) << c.what;
    EXPECT_TRUE(log.contains(std::string("Print status: ") + c.status)) << c.what;
  }
  CapturedLog log;
  // Run again to check that the parser log names where it stopped, and that no page was opened.
  manager->print_image(sealed.print, sealed.printx);
  EXPECT_TRUE(log.contains("PrintCommandParser failed at x"));
  EXPECT_TRUE(backend->pages->empty());
}

TEST_F(PrintManagerTest, UnusableKeysAreOneClearErrorWithoutTheKeys) {
  auto keys = testing::development_print_keys();
  auto sealed =
      testing::seal_print_command("print-image from png-image to printer(!label!):::AAAA", keys);
  // Removed after the manager was built, so the key problem is found when the command arrives.
  app_config().remove("security.print_auth_key_block");
  CapturedLog log;
  auto [handled, status] = manager->print_image(sealed.print, sealed.printx);
  EXPECT_EQ(
      "failed: Printing is unavailable until the deployment's print keys are configured "
      "(security.print_* in Resources/NativeApp.json): \"security.print_auth_key_block\" "
      "is missing",
      status);
  // The problem is logged exactly once, and no log text contains either key's value.
  int errors = 0;
  for (const std::string& text : log.texts()) {
    if (text.find("Print command keys unusable") != std::string::npos) ++errors;
    EXPECT_EQ(std::string::npos, text.find(keys.command_key));
    EXPECT_EQ(std::string::npos, text.find(keys.auth_unwrap_key));
  }
  EXPECT_EQ(1, errors);
  EXPECT_TRUE(
      log.contains("Print command keys unusable: \"security.print_auth_key_block\" is missing"));
}

// The page still prints, but a failed postback fails the status. A later command without a URL
// makes no postback call and logs why.
TEST_F(PrintManagerTest, PostbackFailureFailsThePrint) {
  postback.result = false;
  EXPECT_EQ("failed: Post-print NPError: 0x0001",
            print("png-image", "!label!", png, "https://post/back").second);
  EXPECT_TRUE(last_page().printed);
  // Without a postback URL there is nothing to tell.
  CapturedLog log;
  EXPECT_EQ("succeeded", print("png-image", "!label!", png).second);
  EXPECT_EQ(1, postback.calls);
  EXPECT_TRUE(log.contains("No postback URL; nothing to post back"));
}

TEST_F(PrintManagerTest, PlatformErrorsEndInTheStatus) {
  // The backend's error text becomes both the status and the logged print error.
  backend->page_fails = true;
  CapturedLog log;
  EXPECT_EQ("failed: client-error-bad-request",
            print("png-image", "!label!", png, "https://post/back").second);
  EXPECT_TRUE(log.contains("Print error: client-error-bad-request"));
  EXPECT_EQ(0, postback.calls) << "a label that did not print is not posted back";
}

// Whatever goes wrong, the command ends in a status; nothing escapes to the
// session.
TEST_F(PrintManagerTest, AnExceptionInThePrintPathEndsInTheStatus) {
  // The thrown std::bad_alloc becomes the status and handled is false. The next print succeeds, so
  // the manager is not left stuck after the throw.
  backend->page_throws = true;
  auto [handled, status] = print("png-image", "!label!", png, "https://post/back");
  EXPECT_FALSE(handled);
  EXPECT_EQ("failed: std::bad_alloc", status);
  EXPECT_EQ(0, postback.calls);
  backend->page_throws = false;
  EXPECT_EQ("succeeded", print("png-image", "!label!", png).second);
}

// For image-url the content is the URL. The 200 x 100 download at 200 dpi is 1 inch, so 72 points,
// and the postback goes out once.
TEST_F(PrintManagerTest, ImageUrlIsDownloadedPrintedAndPostedBack) {
  downloads.body = make_png(200, 100);
  CapturedLog log;
  auto [handled, status] =
      print("image-url", "!label!", "https://img/label.png", "https://post/back");
  EXPECT_TRUE(handled);
  EXPECT_EQ("succeeded", status);
  EXPECT_EQ("https://img/label.png", downloads.url);
  EXPECT_EQ(72, last_page().width_points);
  EXPECT_TRUE(log.contains("QRLPrintCommand.print_content = https://img/label.png"));
  EXPECT_EQ(1, postback.calls);

  // A failed download becomes the status, with no page and no postback.
  downloads.failure = "HTTP 404";
  std::tie(handled, status) =
      print("image-url", "!label!", "https://img/none.png", "https://post/back");
  EXPECT_FALSE(handled);
  EXPECT_EQ("failed: HTTP 404", status);
  EXPECT_EQ(1, postback.calls) << "nothing printed, nothing posted back";
}

// The pixel limit is 100000000: 20000 x 5001 = 100020000 is refused, while 10000 x 10000 is
// exactly the limit and passes.
TEST_F(PrintManagerTest, OversizedImagesAreRefusedBeforeDecoding) {
  EXPECT_EQ("failed: Image too large (20000 x 5001 pixels, limit 100000000)",
            print("png-image", "!label!", testing::png_header_only(20000, 5001)).second);
  // 10000 x 10000 is at the limit: past the size check, the truncated data fails to decode.
  EXPECT_EQ("failed: Unknown Image Format (Error Code -3)",
            print("png-image", "!label!", testing::png_header_only(10000, 10000)).second);

  downloads.body = png;
  // Resizing pads with zero bytes to one byte past the 64 MiB cap (67108864 bytes).
  downloads.body.resize(k_max_image_bytes + 1);
  EXPECT_EQ("failed: Image data too large (67108865 bytes, limit 64 MiB)",
            print("image-url", "!label!", "https://img/huge.png").second);

  // A 120 MiB command text is refused by size alone, and its status carries no byte count.
  EXPECT_EQ("failed: Image data too large (limit 64 MiB)",
            manager->print_image(std::string(120u << 20, 'A'), "AAAA").second);
}

}  // namespace
}  // namespace qrl
