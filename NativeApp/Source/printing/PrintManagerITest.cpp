// The printing subsystem against a private cupsd: the catalogue read from
// CUPS and the test PPDs, and prints read back from the queues' output PDFs.

#include "printing/PrintManager.h"

#include "PrintCommandMaker.h"
#include "PrintStandIns.h"
#include "PrintedPage.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "base/json/JsonText.h"
#include "logging/NativeAppLogging.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::PrintedPage;
using testing::PrivateCups;

const char label_paper[] = "na_index-4x6_4x6in_borderless";  // CUPS' id of "w288h432"

// The size CUPS was given for a job, as its "media-col" shows it.
std::string media_size(double width_inches, double height_inches) {
  return format_text("x-dimension=%ld y-dimension=%ld", std::lround(width_inches * 2540),
                     std::lround(height_inches * 2540));
}

// A queue of the test's own, removed when the test ends.
struct TestQueue {
  std::string name;
  ~TestQueue() {
    PrivateCups::instance().cancel_jobs(name);
    PrivateCups::instance().remove_queue(name);
  }
};

class PrintManagerITest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    PrivateCups& cups = PrivateCups::instance();
    cups.add_queue("label", testing::test_data("qrl-label.ppd"), "Label Printer");
    cups.add_queue("office", testing::test_data("qrl-office.ppd"), "Office Printer");
    cups.add_queue("raw", "", "Raw Printer");
    for (const char* shared : {"shared1", "shared2", "shared3"})
      cups.add_queue(shared, testing::test_data("qrl-label.ppd"), "Shared Label");
  }

  PrintManagerITest() {
    testing::use_print_keys(testing::development_print_keys());
    manager = std::make_unique<PrintManager>(print_helper::make_print_backend(),
                                             testing::offline_transfers());
  }

  const Printer& printer(const std::string& id) {
    const Printer* found = find_printer(manager->printers(), id);
    EXPECT_NE(nullptr, found) << id;
    static const Printer none;
    return found ? *found : none;
  }

  // Prints through the whole road and waits for the queue's job (unless it
  // is held); the job id, 0 when none.
  int print(const std::string& queue, const std::string& kind, const std::string& args,
            const std::string& content, bool wait = true) {
    PrivateCups& cups = PrivateCups::instance();
    unlink(cups.output_path(queue).c_str());
    int before = cups.last_job(queue);
    auto sealed = testing::seal_print_command(testing::print_command_text(kind, args, content),
                                              testing::development_print_keys());
    last_result = manager->print_image(sealed.print, sealed.printx);
    int job = cups.last_job(queue);
    if (job == before) return 0;
    if (wait) {
      EXPECT_TRUE(cups.wait_for_job(job)) << "job " << job << " did not complete";
    }
    return job;
  }

  // Prints a small image with these printer arguments, held: the page is
  // drawn on `paper`, and CUPS is given it.
  void print_on(const std::string& queue, const std::string& args, const Paper& paper) {
    SCOPED_TRACE(args);
    CapturedLog log;
    const int job = print(queue, "png-image", args, testing::make_png(40, 30), false);
    ASSERT_NE(0, job) << last_result.second;
    EXPECT_EQ("succeeded", last_result.second);
    const bool names_a_paper = args.size() < 2 || args.compare(args.size() - 2, 2, ", ") != 0;
    if (names_a_paper) {
      EXPECT_TRUE(log.contains(format_text("PrintOptions.paper_id = %s", paper.id.c_str())));
    }
    std::string lines;
    for (const std::string& text : log.texts())
      if (text.find("aper") != std::string::npos) lines += text + "\n";
    EXPECT_TRUE(
        log.contains(format_text("Paper size:    w=%.2f h=%.2f", paper.width, paper.height)))
        << lines;
    auto attributes = PrivateCups::instance().job_attributes(job);
    EXPECT_TRUE(attributes["media"] == paper.id ||
                attributes["media-col"].find(media_size(paper.width, paper.height)) !=
                    std::string::npos)
        << attributes["media"] << " " << attributes["media-col"];
  }

  PrintedPage printed(const std::string& queue) {
    return testing::read_printed_page(PrivateCups::instance().output_path(queue));
  }

  std::unique_ptr<PrintManager> manager;
  std::pair<bool, std::string> last_result;
};

TEST_F(PrintManagerITest, CatalogueFromCupsAndThePpds) {
  EXPECT_EQ(6, manager->printer_count());
  const Printer& label = printer("label");
  EXPECT_EQ("Label Printer", label.name);
  EXPECT_EQ(270, label.orientation);
  EXPECT_EQ((Margins{0.25, 0.125, 0.25, 0.125, true}), label.margins);
  std::vector<Tray> trays = {{"Auto", "Automatic Selection", false},
                             {"Roll", "Label Roll", true},
                             {"Fanfold", "Fan-fold Stack", false}};
  EXPECT_EQ(trays, label.trays);
  EXPECT_EQ(1, label.default_tray);
  const Paper* four_by_six = find_paper(label, label_paper);
  ASSERT_NE(nullptr, four_by_six);
  EXPECT_EQ(4, four_by_six->width);
  EXPECT_EQ(6, four_by_six->height);
  EXPECT_EQ("w288h432", four_by_six->ppd_name);
  EXPECT_TRUE(four_by_six->margins.valid);

  const Printer& office = printer("office");
  EXPECT_EQ(90, office.orientation);
  EXPECT_EQ(1, office.default_tray);
  EXPECT_EQ("Tray 2", office.trays[1].name);
  ASSERT_NE(nullptr, find_paper(office, "na_letter_8.5x11in"));
  EXPECT_NEAR(0.25, find_paper(office, "na_letter_8.5x11in")->margins.left, 1e-3);

  const Printer& raw = printer("raw");
  EXPECT_EQ("Raw Printer", raw.name);
  EXPECT_TRUE(raw.trays.empty());
  EXPECT_EQ(0, raw.orientation);
  EXPECT_EQ(-1, raw.default_tray);
  EXPECT_FALSE(raw.margins.valid);

  std::string details = manager->printer_details(int32_t(&label - &manager->printers()[0]), false);
  EXPECT_NE(std::string::npos, details.find(R"("orientation":270)")) << details;
  EXPECT_NE(std::string::npos,
            details.find(R"("margin":{"bottom":0.250,"left":0.125,"right":0.125,"top":0.250})"));
  std::string info = manager->printer_info(false);
  for (const Printer& p : manager->printers()) EXPECT_FALSE(p.is_default) << p.id;
  EXPECT_NE(std::string::npos, info.find(R"("id":"raw","isDefault":false,"margin":null)"));
  EXPECT_EQ(0, manager->default_printer());
}

TEST_F(PrintManagerITest, RefreshWithoutChangeReturnsFalseAndLogsNothing) {
  CapturedLog log;
  EXPECT_FALSE(manager->update_printers());
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(PrintManagerITest, DefaultPrinterFollowsCups) {
  PrivateCups& cups = PrivateCups::instance();
  cups.add_queue("standby", testing::test_data("qrl-office.ppd"), "Standby");
  cups.set_default("standby");
  EXPECT_TRUE(manager->update_printers());
  EXPECT_EQ("Standby", manager->printer_name(manager->default_printer()));
  EXPECT_TRUE(printer("standby").is_default);
  cups.remove_queue("standby");  // removing the default printer leaves none
  EXPECT_TRUE(manager->update_printers());
  EXPECT_EQ(0, manager->default_printer());
  EXPECT_EQ(nullptr, find_printer(manager->printers(), "standby"));
}

struct PlacementCase {
  const char* what;
  std::string args;
  std::string image;
  double page_width, page_height;  // points, as in the PDF
  double ink_right, ink_bottom;    // points from the page's top-left corner
};

TEST_F(PrintManagerITest, ImagePlacedFromTheTopLeftNeverScaled) {
  std::string paper = std::string("\"") + label_paper + "\"";
  const PlacementCase cases[] = {
      {"400 x 300 at the default 200 dpi", "!label!, 0, , " + paper, testing::make_png(400, 300),
       288, 432, 144, 108},
      {"400 x 300 at 300 dpi", "!label!, 300, , " + paper, testing::make_png(400, 300), 288, 432,
       96, 72},
      {"401 pixels wide at 200 dpi", "!label!, 200, , " + paper, testing::make_png(401, 300), 288,
       432, 144, 108},
      {"landscape swaps the page", "!label!, 200, , " + paper + ", 0, 0, landscape",
       testing::make_png(400, 300), 432, 288, 144, 108},
      {"custom 3 x 5 inches", "!label!, 200, , , 3, 5", testing::make_png(400, 300), 216, 360, 144,
       108},
      {"JPEG", "!label!, 100, , " + paper, testing::make_jpeg(100, 50), 288, 432, 72, 36},
      // 1000 x 1000 pixels at 100 dpi are 10 inches: cut at the page edge, not
      // shrunk (the 100-pixel mark stays one inch).
      {"larger than the page", "!label!, 100, , " + paper,
       testing::make_marked_png(1000, 1000, 100), 288, 432, 72, 72},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(0, print("label", "png-image", c.args, c.image)) << last_result.second;
    EXPECT_EQ("succeeded", last_result.second);
    PrintedPage page = printed("label");
    ASSERT_TRUE(page.read);
    EXPECT_EQ(c.page_width, page.width);
    EXPECT_EQ(c.page_height, page.height);
    ASSERT_TRUE(page.has_ink);
    EXPECT_NEAR(0, page.ink_left, 0.5);
    EXPECT_NEAR(0, page.ink_top, 0.5);
    EXPECT_NEAR(c.ink_right, page.ink_right, 0.5);
    EXPECT_NEAR(c.ink_bottom, page.ink_bottom, 0.5);
  }
}

TEST_F(PrintManagerITest, TranslucentImagesAreBlendedOntoThePaper) {
  const std::string args = std::string("!label!, 200, , \"") + label_paper + "\"";
  const struct {
    uint32_t argb;
    bool ink;  // darker than mid-grey once blended onto white
  } cases[] = {{0xC0000000, true}, {0x40000000, false}, {0x00000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argb);
    ASSERT_NE(0, print("label", "png-image", args, testing::make_png(400, 300, c.argb)))
        << last_result.second;
    PrintedPage page = printed("label");
    ASSERT_TRUE(page.read);
    EXPECT_EQ(c.ink, page.has_ink);
    if (c.ink) {
      EXPECT_NEAR(144, page.ink_right, 0.5);
      EXPECT_NEAR(108, page.ink_bottom, 0.5);
    }
  }
}

TEST_F(PrintManagerITest, TrayPaperAndNoScalingReachTheJob) {
  int job = print("label", "png-image",
                  "!Label Printer!, 203, \"Fan-fold Stack\", \"" + std::string(label_paper) + "\"",
                  testing::make_png(812, 1218));
  ASSERT_NE(0, job) << last_result.second;
  auto attributes = PrivateCups::instance().job_attributes(job);
  EXPECT_EQ("Fanfold", attributes["InputSlot"]);
  EXPECT_NE(std::string::npos, attributes["media-col"].find("x-dimension=10160 y-dimension=15240"))
      << attributes["media-col"];
  EXPECT_EQ("none", attributes["print-scaling"]);
  EXPECT_EQ("portrait", attributes["orientation-requested"]);
  EXPECT_EQ("Quorlin Print Job", attributes["job-name"]);
  PrintedPage page = printed("label");
  EXPECT_NEAR(288, page.ink_right, 0.5);  // 812 dots at 203 dpi fill the 4-inch label
  EXPECT_NEAR(432, page.ink_bottom, 0.5);
}

TEST_F(PrintManagerITest, CustomSizeIsCupsCustomMedia) {
  int job = print("label", "png-image", "!label!, 200, \"Roll\", , 3, 5, landscape",
                  testing::make_png(40, 30));
  ASSERT_NE(0, job) << last_result.second;
  auto attributes = PrivateCups::instance().job_attributes(job);
  EXPECT_EQ("custom_3x5in_3x5in", attributes["media"]);
  EXPECT_EQ("landscape", attributes["orientation-requested"]);
  EXPECT_EQ("Roll", attributes["InputSlot"]);
}

TEST_F(PrintManagerITest, UnknownTrayPrintsOnTheDefaultTray) {
  CapturedLog log;
  int job = print("label", "png-image", "!label!, 200, \"Drawer 9\"", testing::make_png(40, 30));
  ASSERT_NE(0, job) << last_result.second;
  EXPECT_TRUE(log.contains("Tray 'Drawer 9' not found"));
  EXPECT_EQ(0u, PrivateCups::instance().job_attributes(job).count("InputSlot"));
  EXPECT_EQ("succeeded", last_result.second);
}

TEST_F(PrintManagerITest, TheInstancePrintsOnThePrinterItChose) {
  PrivateCups& cups = PrivateCups::instance();
  int first = cups.last_job("shared1"), second = cups.last_job("shared2");
  ASSERT_NE(0, print("shared3", "png-image", "!Shared Label!2!", testing::make_png(40, 30)))
      << last_result.second;
  EXPECT_EQ(first, cups.last_job("shared1"));
  EXPECT_EQ(second, cups.last_job("shared2"));
  ASSERT_NE(0, print("shared2", "png-image", "!Shared Label!1!", testing::make_png(40, 30)));
  EXPECT_EQ(first, cups.last_job("shared1"));
}

// A raw queue on a file: device writes nothing (cupsd has no filter to run),
// so the job is checked, not its output.
TEST_F(PrintManagerITest, QueueWithoutPpdPrintsOnItsDefaultPaper) {
  CapturedLog log;
  int job = print("raw", "png-image", "!Raw Printer!, 200, \"Roll\"", testing::make_png(400, 300));
  ASSERT_NE(0, job) << last_result.second;
  EXPECT_EQ("succeeded", last_result.second);
  EXPECT_TRUE(log.contains("Tray 'Roll' not found"));
  EXPECT_TRUE(log.contains("Paper size:    w=8.50 h=11.00"));
  auto attributes = PrivateCups::instance().job_attributes(job);
  EXPECT_EQ("application/pdf", attributes["document-format"]);
  EXPECT_EQ(0u, attributes.count("media"));
}

TEST_F(PrintManagerITest, WhatCannotBePrintedReachesNoQueue) {
  PrivateCups& cups = PrivateCups::instance();
  ASSERT_NE(0, print("label", "png-image", "!label!", testing::make_png(40, 30)));
  EXPECT_EQ("succeeded", last_result.second);
  int last = cups.last_job("label");
  EXPECT_EQ(0, print("label", "gif-image", "!label!", testing::gif_header()));
  EXPECT_EQ("failed: Print command format not recognized", last_result.second);
  EXPECT_EQ(0, print("label", "png-image", "!label!", testing::gif_header()));
  EXPECT_EQ("failed: Unknown Image Format (Error Code -3)", last_result.second);
  EXPECT_EQ(last, cups.last_job("label"));
}

TEST_F(PrintManagerITest, WithoutAPaperTheDefaultIsChosenAsLpChoosesIt) {
  PrivateCups& cups = PrivateCups::instance();
  TestQueue queue{"sizes"};
  // CUPS lists 3 x 5, 4 x 4, 4 x 6 and 6 x 4; the PPD's default is 4 x 6.
  cups.add_queue(queue.name, testing::test_data("qrl-label-sizes.ppd"), "Label Sizes");
  ASSERT_TRUE(manager->update_printers());
  const struct {
    const char* what;
    std::vector<std::string> command;  // run before printing
    double width, height;              // inches
  } steps[] = {
      {"the PPD's default", {}, 4, 6},
      {"the administrator's default", {"lpadmin", "-p", "sizes", "-o", "media=w288h288"}, 4, 4},
      {"the user's default before the administrator's",
       {"lpoptions", "-p", "sizes", "-o", "media=w216h360"},
       3,
       5},
      {"the user's default by its CUPS name",
       {"lpoptions", "-p", "sizes", "-o", "media=na_index-4x6_4x6in"},
       4,
       6},
      {"the user's default gone", {"lpoptions", "-x", "sizes"}, 4, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.command.empty()) {
      ASSERT_EQ(0, cups.run(step.command));
    }
    const int job = print("sizes", "png-image", "!sizes!", testing::make_png(40, 30));
    ASSERT_NE(0, job) << last_result.second;
    EXPECT_EQ("succeeded", last_result.second);
    PrintedPage page = printed("sizes");
    ASSERT_TRUE(page.read);
    EXPECT_EQ(step.width * 72, page.width);
    EXPECT_EQ(step.height * 72, page.height);
    const std::string media = cups.job_attributes(job)["media-col"];
    EXPECT_NE(std::string::npos, media.find(media_size(step.width, step.height))) << media;
  }
}

TEST_F(PrintManagerITest, EveryPaperOfRealDriversPrintsByItsNameAndByItsId) {
  PrivateCups& cups = PrivateCups::instance();
  // A thermal label printer with 64 sizes, and an office printer that has
  // each size with margins and borderless.
  TestQueue zebra{"zebra"}, laser{"laser"};
  cups.add_held_driver_queue(zebra.name, "drv:///sample.drv/zebra.ppd", "Zebra");
  cups.add_held_driver_queue(laser.name, "lsb/usr/cupsfilters/HP-Color_LaserJet_CM3530_MFP-PDF.ppd",
                             "Laser");
  ASSERT_TRUE(manager->update_printers());
  for (const std::string& queue : {zebra.name, laser.name}) {
    const Printer& p = printer(queue);
    ASSERT_GT(p.papers.size(), 30u) << queue;
    std::set<std::string> names;
    for (const Paper& paper : p.papers) {
      SCOPED_TRACE(queue + ": " + paper.id + " named " + paper.name);
      EXPECT_TRUE(names.insert(paper.name).second) << "a name for one paper only";
      for (char c : paper.name) EXPECT_TRUE(c >= 0x20 && c <= 0x7E && c != '"') << int(c);
      for (const std::string& chosen : {paper.name, paper.id})
        print_on(queue, "!" + queue + "!, 200, , \"" + chosen + "\"", paper);
    }
  }
  // The PPD's own words name the papers, each by its own page size.
  const struct {
    const char* queue;
    const char* name;
    const char* ppd_name;
  } named[] = {{"zebra", "4.00x6.00in", "w288h432"},
               {"laser", "Letter", "Letter"},
               {"laser", "Letter (Borderless)", "Letter.Fullbleed"}};
  for (const auto& n : named) {
    const Paper* paper = find_paper(printer(n.queue), n.name);
    ASSERT_NE(nullptr, paper) << n.name;
    EXPECT_EQ(n.ppd_name, paper->ppd_name);
  }
}

TEST_F(PrintManagerITest, AnInfinitePpdMarginLeavesThePrinterInformationReadable) {
  std::string ppd = testing::read_file(testing::test_data("qrl-label.ppd"));
  const std::string margins = "*HWMargins: 9 18 9 18";
  ppd.replace(ppd.find(margins), margins.size(), "*HWMargins: 1e39 18 9 18");
  const std::string path = sandbox.path("infinite-margin.ppd");
  testing::write_file(path, ppd);
  TestQueue queue{"infinite"};
  PrivateCups::instance().add_queue(queue.name, path, "Infinite Margin");
  ASSERT_TRUE(manager->update_printers());

  for (bool formatted : {false, true}) {
    Poco::JSON::Object::Ptr info;
    ASSERT_NO_THROW(info = Poco::JSON::Parser()
                               .parse(manager->printer_info(formatted))
                               .extract<Poco::JSON::Object::Ptr>());
    Poco::JSON::Array::Ptr printers = info->getArray("printer");
    ASSERT_EQ(size_t(manager->printer_count()), printers->size());
    for (size_t i = 0; i < printers->size(); ++i) {
      Poco::JSON::Object::Ptr p = printers->getObject(unsigned(i));
      if (p->getValue<std::string>("id") == "infinite") {
        EXPECT_TRUE(p->isNull("margin"));
      }
    }
  }
  EXPECT_FALSE(printer("infinite").margins.valid);
}

// A queue described in UTF-8 with a PPD in ISO Latin-1: the service reads
// back the names as they were written, whichever way the agent sends them:
// the "getPrinterInfo" text (compact or formatted), and the "PrinterInfo"
// message that parses it and writes it again.
TEST_F(PrintManagerITest, NamesBeyondAsciiReachTheServiceAsWritten) {
  const std::string described = "B\u00fcro \u2013 Etiketten \U0001F5A8";
  TestQueue queue{"latin1"};
  PrivateCups::instance().add_queue(queue.name, testing::test_data("qrl-latin1.ppd"), described);
  ASSERT_TRUE(manager->update_printers());
  const std::vector<std::string> trays = {"Automatische Wahl", "Rolle \u00abbreit\u00bb \u00bd",
                                          "Fach f\u00fcr Etiketten"};

  const std::string info = manager->printer_info(false);
  const std::string texts[] = {info, manager->printer_info(true),
                               json_to_text(json_parse_object(info), 0, -1)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Poco::JSON::Object::Ptr parsed;
    ASSERT_NO_THROW(parsed = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>());
    Poco::JSON::Object::Ptr latin1;
    Poco::JSON::Array::Ptr printers = parsed->getArray("printer");
    for (size_t i = 0; i < printers->size(); ++i) {
      if (printers->getObject(unsigned(i))->getValue<std::string>("id") == queue.name)
        latin1 = printers->getObject(unsigned(i));
    }
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->getValue<std::string>("name"), described);
    Poco::JSON::Array::Ptr tray_list = latin1->getArray("tray");
    ASSERT_EQ(tray_list->size(), trays.size());
    for (size_t t = 0; t < trays.size(); ++t)
      EXPECT_EQ(tray_list->getObject(unsigned(t))->getValue<std::string>("name"), trays[t]);
    std::set<std::string> papers;
    Poco::JSON::Array::Ptr paper_list = latin1->getArray("paper");
    for (size_t p = 0; p < paper_list->size(); ++p)
      papers.insert(paper_list->getObject(unsigned(p))->getValue<std::string>("name"));
    // The printer's own words for the size, as a print command can carry them.
    EXPECT_EQ(papers.count("Etikett 4x6"), 1u) << "the Latin-1 times sign and no-break space";
  }
  // The catalogue itself holds them as UTF-8.
  EXPECT_EQ(printer(queue.name).name, described);
  ASSERT_EQ(printer(queue.name).trays.size(), trays.size());
  EXPECT_EQ(printer(queue.name).trays[2].name, trays[2]);
}

// The dots a label driver sent to the printer: where its black dots lie.
struct Ink {
  int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when there is none
  long dots = 0;

  void add_row(int y, const std::vector<bool>& row) {
    for (int x = 0; x < int(row.size()); ++x) {
      if (!row[size_t(x)]) continue;
      if (dots++ == 0) left = right = x, top = bottom = y;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  bool operator==(const Ink& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom &&
           dots == o.dots;
  }
};

std::ostream& operator<<(std::ostream& out, const Ink& ink) {
  return out << "x " << ink.left << ".." << ink.right << " y " << ink.top << ".." << ink.bottom
             << ", " << ink.dots << " dots";
}

// ZPL as CUPS' label driver writes it: the label is one stored graphic
// ("~DG<name>,<bytes>,<bytes a row>,"), rows of hexadecimal digits (1 bits
// black) in ZPL's compression: G..Y repeat the next digit 1..19 times, g..z
// 20..400 times, "," ends a row with 0s, "!" with Fs, ":" repeats the row
// before. False when the data is not that.
bool read_zpl(const std::string& data, Ink& ink) {
  static const std::regex graphic(R"(~DG[^,]*,(\d+),(\d+),)");
  std::smatch found;
  if (!std::regex_search(data, found, graphic)) return false;
  const long total = std::stol(found[1]), row_bytes = std::stol(found[2]);
  if (row_bytes <= 0) return false;
  const size_t digits = size_t(row_bytes) * 2;
  const long rows = total / row_bytes;
  std::string row, previous;
  long y = 0;
  int repeat = 0;
  const auto end_row = [&](char fill) {
    row.resize(digits, fill);
    std::vector<bool> bits;
    for (char digit : row) {
      const int value = std::isdigit((unsigned char)digit) ? digit - '0' : digit - 'A' + 10;
      for (int bit = 3; bit >= 0; --bit) bits.push_back((value >> bit) & 1);
    }
    ink.add_row(int(y++), bits);
    previous = row;
    row.clear();
  };
  for (size_t i = size_t(found.position(0) + found.length(0)); i < data.size() && y < rows; ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\r') continue;
    if (c >= 'G' && c <= 'Y') {
      repeat += c - 'F';
    } else if (c >= 'g' && c <= 'z') {
      repeat += (c - 'f') * 20;
    } else if (c == ':' && row.empty() && !previous.empty()) {
      row = previous;
      end_row('0');
    } else if (c == ',' || c == '!') {
      end_row(c == ',' ? '0' : 'F');
    } else if (std::isxdigit((unsigned char)c) && !std::islower((unsigned char)c)) {
      row.append(size_t(std::max(repeat, 1)), c);
      repeat = 0;
      if (row.size() > digits) return false;
      if (row.size() == digits) end_row('0');
    } else {
      return false;
    }
  }
  return y == rows;
}

// EPL2 as CUPS' label driver writes it: each row that has black dots as
// "GW<x>,<y>,<bytes>,<rows>" and the bytes after the line's end, 0 bits black.
bool read_epl(const std::string& data, Ink& ink) {
  static const std::regex row_start(R"(GW(\d+),(\d+),(\d+),(\d+)\r?\n)");
  bool any = false;
  for (auto it = std::sregex_iterator(data.begin(), data.end(), row_start);
       it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
    const size_t bytes = std::stoul((*it)[3]), rows = std::stoul((*it)[4]);
    const size_t at = size_t(it->position(0) + it->length(0));
    if (at + bytes * rows > data.size()) return false;
    for (size_t r = 0; r < rows; ++r) {
      std::vector<bool> bits(size_t(x), false);
      for (size_t b = 0; b < bytes; ++b) {
        const auto byte = (unsigned char)data[at + r * bytes + b];
        for (int bit = 7; bit >= 0; --bit) bits.push_back(((byte >> bit) & 1) == 0);
      }
      ink.add_row(y + int(r), bits);
    }
    any = true;
  }
  return any;
}

// The LabelWriter's raster as Debian's DYMO driver writes it, from the
// label's imageable area on: ESC B n (the first n bytes of each line are
// blank), ESC D n (n bytes a line), SYN and a line's bytes, ETB and runs up
// to a line's dots (a byte each: the top bit black, the rest the run's
// length - 1), ESC f 1 n (n blank lines); its other commands have fixed
// lengths.
bool read_labelwriter(const std::string& data, Ink& ink) {
  static const std::map<char, size_t> argument_bytes = {
      {'B', 1}, {'D', 1}, {'L', 2}, {'f', 2}, {'Q', 2}, {'q', 1}, {'h', 0},
      {'i', 0}, {'e', 0}, {'g', 0}, {'G', 0}, {'E', 0}, {'A', 0}, {'@', 0}};
  size_t i = 0, tab = 0, bytes = 0;
  int y = 0;
  bool any = false;
  const auto byte = [&](size_t at) { return at < data.size() ? (unsigned char)data[at] : 0; };
  while (i < data.size()) {
    const unsigned char c = byte(i);
    if (c == 0x1b && byte(i + 1) == 0x1b) {  // the padding before the commands
      ++i;
    } else if (c == 0x1b) {
      const auto command = argument_bytes.find(char(byte(i + 1)));
      if (command == argument_bytes.end() || i + 2 + command->second > data.size()) return false;
      if (command->first == 'B') tab = byte(i + 2);
      if (command->first == 'D') bytes = byte(i + 2);
      if (command->first == 'f') y += byte(i + 3);
      i += 2 + command->second;
    } else if (c == 0x16 || c == 0x17) {
      std::vector<bool> bits(tab * 8, false);
      ++i;
      if (c == 0x16) {
        for (size_t b = 0; b < bytes; ++b, ++i)
          for (int bit = 7; bit >= 0; --bit) bits.push_back((byte(i) >> bit) & 1);
      } else {
        while (bits.size() < (tab + bytes) * 8 && i < data.size()) {
          const unsigned char run = byte(i++);
          bits.insert(bits.end(), size_t(run & 0x7F) + 1, (run & 0x80) != 0);
        }
      }
      if (i > data.size() || bits.size() != (tab + bytes) * 8) return false;
      ink.add_row(y++, bits);
      any = true;
    } else {
      return false;
    }
  }
  return any;
}

// The default page size in the PPD cupsd keeps for a queue: its name
// ("w288h360") and its dimensions in points; false when the PPD has none.
bool ppd_default_size(const std::string& queue, std::string& name, double& width, double& height) {
  const std::string text =
      testing::read_file(PrivateCups::instance().root() + "/conf/ppd/" + queue + ".ppd");
  std::smatch found;
  static const std::regex default_line(R"(\*DefaultPageSize:\s*(\S+))");
  if (!std::regex_search(text, found, default_line)) return false;
  name = found[1].str();
  static const std::regex dimension_line(
      R"re(\*PaperDimension\s+([^/:\s]+)[^:]*:\s*"([\d.]+)\s+([\d.]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), dimension_line);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1].str() != name) continue;
    width = std::stod((*it)[2].str());
    height = std::stod((*it)[3].str());
    return true;
  }
  return false;
}

// Debian's label printer drivers: every paper of every PPD is carryable,
// prints by its name and by its id on its own size, and a print that names no
// paper gets the PPD's default. Where the driver writes what can be read back
// here (ZPL, EPL), a label printed through it has its black dots exactly
// where the image put them.
TEST_F(PrintManagerITest, DebiansLabelDriversPrintEveryPaperAndTheirDots) {
  PrivateCups& cups = PrivateCups::instance();
  std::vector<std::string> models;
  int dymo = 0, ptouch = 0;
  for (const std::string& model : cups.models()) {
    const bool is_dymo = model.rfind("dymo:", 0) == 0, is_ptouch = model.rfind("ptouch:", 0) == 0;
    dymo += is_dymo, ptouch += is_ptouch;
    if (is_dymo || is_ptouch) models.push_back(model);
  }
  EXPECT_GE(dymo, 20) << "printer-driver-dymo installed (scripts/install-deps)";
  EXPECT_GE(ptouch, 30) << "printer-driver-ptouch installed (scripts/install-deps)";
  // The format each one writes, where the test can read it, and its resolution.
  struct Readable {
    bool (*read)(const std::string&, Ink&);
    int dpi;
  };
  const std::map<std::string, Readable> sample_drivers = {
      {"drv:///sample.drv/zebra.ppd", {read_zpl, 203}},
      {"drv:///sample.drv/zebraep2.ppd", {read_epl, 203}},
      {"drv:///sample.drv/zebracpl.ppd", {nullptr, 0}},
      {"drv:///sample.drv/intelbar.ppd", {nullptr, 0}}};
  for (const auto& driver : sample_drivers) models.push_back(driver.first);

  std::set<std::string> printed_papers;
  for (size_t m = 0; m < models.size(); ++m) {
    const std::string& model = models[m];
    SCOPED_TRACE(model);
    TestQueue queue{"drv" + std::to_string(m)};
    cups.add_held_driver_queue(queue.name, model, model);
    ASSERT_TRUE(manager->update_printers());
    const Printer& p = printer(queue.name);
    ASSERT_FALSE(p.papers.empty());
    std::set<std::string> names;
    for (const Paper& paper : p.papers) {
      SCOPED_TRACE(paper.id + " named " + paper.name);
      EXPECT_TRUE(names.insert(paper.name).second) << "a name for one paper only";
      for (char c : paper.name) EXPECT_TRUE(c >= 0x20 && c <= 0x7E && c != '"') << int(c);
    }
    // Many models share their labels: each label (id, name and size) is
    // printed by its name and by its id once.
    for (const Paper& paper : p.papers) {
      if (!printed_papers
               .insert(format_text("%s|%s|%.3f|%.3f", paper.id.c_str(), paper.name.c_str(),
                                   paper.width, paper.height))
               .second)
        continue;
      for (const std::string& chosen : {paper.name, paper.id})
        print_on(queue.name, "!" + queue.name + "!, 200, , \"" + chosen + "\"", paper);
    }
    cups.cancel_jobs(queue.name);
    // The PPD's default label, for the driver below.
    std::string default_size;
    double width = 0, height = 0;
    ASSERT_TRUE(ppd_default_size(queue.name, default_size, width, height));
    const auto on_label = std::find_if(p.papers.begin(), p.papers.end(), [&](const Paper& paper) {
      return std::abs(paper.width * 72 - width) < 0.5 && std::abs(paper.height * 72 - height) < 0.5;
    });
    ASSERT_NE(on_label, p.papers.end()) << default_size;
    const Paper label = *on_label;  // the catalogue is read again below
    {
      SCOPED_TRACE("no paper named: the default " + default_size);
      print_on(queue.name, "!" + queue.name + "!, 200, , ", label);
      cups.cancel_jobs(queue.name);
    }

    Readable readable{nullptr, 0};
    if (sample_drivers.count(model)) readable = sample_drivers.at(model);
    const std::string ppd = testing::read_file(cups.root() + "/conf/ppd/" + queue.name + ".ppd");
    std::smatch resolution;
    // The SE450 speaks another dialect of it, which this test does not read.
    if (ppd.find(" raster2dymolw\"") != std::string::npos &&
        ppd.find("LabelWriter SE450") == std::string::npos &&
        std::regex_search(ppd, resolution, std::regex(R"(\*DefaultResolution:\s*(\d+)dpi)")))
      readable = {read_labelwriter, std::stoi(resolution[1].str())};
    if (!readable.read) continue;
    // The driver at work: one small label of its default size, at its
    // resolution, with a black inch square in the corner of a white image
    // twice as high. The driver sends the page's imageable area.
    const Margins margins = label.margins;
    const int d = readable.dpi;
    const auto dots = [d](double inches) { return int(std::lround(inches * d)); };
    TestQueue printed_queue{"dots" + std::to_string(m)};
    cups.add_driver_queue(printed_queue.name, model, model);
    ASSERT_TRUE(manager->update_printers());
    ASSERT_NE(
        0, print(printed_queue.name, "png-image",
                 "!" + printed_queue.name + "!, " + std::to_string(d) + ", , \"" + label.id + "\"",
                 testing::make_marked_png(d, 2 * d, d)))
        << last_result.second;
    const std::string sent = testing::read_file(cups.output_path(printed_queue.name));
    Ink ink;
    std::string start;
    for (size_t i = 0; i < sent.size() && i < 400; ++i)
      start += format_text("%02x", unsigned((unsigned char)sent[i]));
    ASSERT_TRUE(readable.read(sent, ink)) << start;
    const int right = std::min(d, dots(label.width - margins.right)) - dots(margins.left) - 1;
    const int bottom = std::min(d, dots(label.height - margins.bottom)) - dots(margins.top) - 1;
    EXPECT_EQ((Ink{0, 0, right, bottom, long(right + 1) * (bottom + 1)}), ink);
  }
}

}  // namespace
}  // namespace qrl
