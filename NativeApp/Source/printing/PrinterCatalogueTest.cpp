/*
 * Tests the printer catalogue directly and through a PrintManager over a FakePrintBackend. Each
 * test edits the backend's printer list before asking the manager for JSON, indexed names, margins
 * or a refresh. update_printers is expected to return true only when the listing differs from the
 * stored catalogue, to log the catalogue then, and to keep the old catalogue when listing fails.
 * The lookup, rotation, custom paper and paper naming tests call the free functions on hand-built
 * printers and papers.
 */
#include "printing/PrinterCatalogue.h"

#include "FakePrintBackend.h"
#include "TestEnvironment.h"
#include "printing/PrintManager.h"

#include <gtest/gtest.h>

namespace qrl {
namespace {

using testing::CapturedLog;
using testing::FakePrintBackend;
using testing::sample_printer;

// The expected compact JSON of sample_printer("label", "Label Printer"). Keys are alphabetical at
// every level, lengths carry three decimals, and the inch mark in the paper name is escaped for
// JSON.
const char label_json[] =
    R"({"id":"label","isDefault":false,)"
    R"("margin":{"bottom":0.250,"left":0.125,"right":0.125,"top":0.250},)"
    R"("name":"Label Printer","orientation":270,"paper":[)"
    R"({"height":6.000,"id":"na_index-4x6_4x6in","isCustom":false,)"
    R"("margin":{"bottom":0.000,"left":0.000,"right":0.000,"top":0.000},"name":"4 x 6\"","width":4.000},)"
    R"({"height":11.000,"id":"na_letter_8.5x11in","isCustom":false,)"
    R"("margin":{"bottom":0.500,"left":0.250,"right":0.250,"top":0.500},"name":"US Letter","width":8.500}],)"
    R"("tray":[{"id":"Roll","isDefault":true,"name":"Label Roll"},)"
    R"({"id":"Fanfold","isDefault":false,"name":"Fan-fold Stack"}]})";

// A manager over a fake backend holding `printers`; `backend` stays usable.
struct Fixture {
  // The constructor hands this to the manager's unique_ptr, so the manager owns it. The raw
  // pointer stays valid while manager lives and lets a test change what the next listing returns.
  FakePrintBackend* backend = new FakePrintBackend;
  std::unique_ptr<PrintManager> manager;

  explicit Fixture(PrinterList printers) {
    backend->printers = std::move(printers);
    manager = std::make_unique<PrintManager>(std::unique_ptr<platform::PrintBackend>(backend));
  }
};

// Only id and name are set. Everything else keeps Printer's defaults, which the JSON below shows
// as margin null, orientation 0 and empty lists.
Printer bare_printer(const std::string& id, const std::string& name) {
  Printer printer;
  printer.id = id;
  printer.name = name;
  return printer;
}

TEST(PrinterCatalogueTest, PrinterInfoJson) {
  Printer office = bare_printer("office", "Office");
  office.is_default = true;
  // A paper named A4 with the iso id, 8.27 x 11.69 in, default margins (written as null in the
  // JSON below) and marked custom.
  office.papers = {{"", "A4", "iso_a4_210x297mm", 8.27, 11.69, Margins{}, true}};
  Fixture f({sample_printer("label", "Label Printer"), office});

  std::string office_json =
      R"({"id":"office","isDefault":true,"margin":null,"name":"Office","orientation":0,)"
      R"("paper":[{"height":11.690,"id":"iso_a4_210x297mm","isCustom":true,"margin":null,)"
      R"("name":"A4","width":8.270}],"tray":[]})";
  // Catalogue order is kept: the label printer first, then the office one.
  EXPECT_EQ(std::string(R"({"printer":[)") + label_json + "," + office_json + "]}",
            f.manager->printer_info(false));
  // printer_details takes an index; out of range (2 for two printers, or -1) gives an empty string
  // rather than JSON.
  EXPECT_EQ(label_json, f.manager->printer_details(0, false));
  EXPECT_EQ("", f.manager->printer_details(2, false));
  EXPECT_EQ("", f.manager->printer_details(-1, false));
}

TEST(PrinterCatalogueTest, FormattedJsonIsIndentedByFour) {
  Fixture f({bare_printer("p", "P")});
  // Each level is indented by four more spaces, and an empty array still opens and closes on lines
  // of its own.
  EXPECT_EQ(
      "{\n    \"printer\":[\n        {\n            \"id\":\"p\",\n            "
      "\"isDefault\":false,\n            \"margin\":null,\n            \"name\":\"P\",\n       "
      "     \"orientation\":0,\n            \"paper\":[\n            ],\n            "
      "\"tray\":[\n            ]\n        }\n    ]\n}",
      f.manager->printer_info(true));
}

TEST(PrinterCatalogueTest, MarginInfo) {
  Fixture f({sample_printer("label", "Label Printer")});
  // The cases are an unknown printer, the printer's own margins (empty paper), a printer and paper
  // found by name, a paper found by id, and an unknown paper; both unknowns give an empty string.
  struct Case {
    const char* printer;
    const char* paper;
    const char* json;
  } cases[] = {
      {"nope", "", ""},
      {"label", "", R"({"margin":{"bottom":0.250,"left":0.125,"right":0.125,"top":0.250}})"},
      {"Label Printer", "US Letter",
       R"({"margin":{"bottom":0.500,"left":0.250,"right":0.250,"top":0.500}})"},
      {"label", "na_index-4x6_4x6in",
       R"({"margin":{"bottom":0.000,"left":0.000,"right":0.000,"top":0.000}})"},
      {"label", "nope", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.json, f.manager->margin_info(c.printer, c.paper)) << c.printer << "/" << c.paper;

  Fixture bare({bare_printer("p", "P")});
  // A printer without valid margins still answers, with margin null.
  EXPECT_EQ(R"({"margin":null})", bare.manager->margin_info("p", ""));
}

TEST(PrinterCatalogueTest, IndexedQueries) {
  Printer second = sample_printer("b", "Second");
  second.is_default = true;
  Fixture f({sample_printer("a", "First"), second});
  EXPECT_EQ(2, f.manager->printer_count());
  // default_printer gives the default printer's index; with no default, or no printers, it is 0,
  // the same as when the first printer is the default.
  EXPECT_EQ(1, f.manager->default_printer());
  EXPECT_EQ("Second", f.manager->printer_name(1));
  EXPECT_EQ("", f.manager->printer_name(2));
  EXPECT_EQ("", f.manager->printer_name(-1));
  // sample_printer has two trays; an out-of-range printer index gives 0, as the default tray query
  // does.
  EXPECT_EQ(2, f.manager->printer_tray_count(0));
  EXPECT_EQ(0, f.manager->printer_tray_count(5));
  EXPECT_EQ("Fan-fold Stack", f.manager->printer_tray_name(0, 1));
  EXPECT_EQ("", f.manager->printer_tray_name(0, 2));
  EXPECT_EQ("", f.manager->printer_tray_name(3, 0));
  EXPECT_EQ(0, f.manager->printer_default_tray(0));
  EXPECT_EQ(0, f.manager->printer_default_tray(7));

  Fixture none({sample_printer("a", "First"), sample_printer("b", "Second")});
  EXPECT_EQ(0, none.manager->default_printer());
  Fixture empty({});
  EXPECT_EQ(0, empty.manager->default_printer());
  EXPECT_EQ(R"({"printer":[]})", empty.manager->printer_info(false));
}

TEST(PrinterCatalogueTest, RefreshWithoutChangeReturnsFalseAndLogsNothing) {
  Fixture f({sample_printer("label", "Label Printer")});
  CapturedLog log;
  // The manager loaded this same list when it was built, so a refresh finds nothing new.
  EXPECT_FALSE(f.manager->update_printers());
  EXPECT_TRUE(log.texts().empty());

  // Orientation and printer margins take no part in the comparison.
  f.backend->printers[0].orientation = 90;
  f.backend->printers[0].margins.top = 1;
  EXPECT_FALSE(f.manager->update_printers());
  EXPECT_TRUE(log.texts().empty());
}

TEST(PrinterCatalogueTest, EveryComparedFieldCountsAsAChange) {
  using Change = void (*)(Printer&);
  // Each change alters one field same_as is expected to compare, each on a fresh fixture. The 1e-9
  // width change shows lengths compare exactly, and the swap shows that paper order matters.
  const Change changes[] = {
      [](Printer& p) { p.id += "x"; },
      [](Printer& p) { p.name += "x"; },
      [](Printer& p) { p.is_default = true; },
      [](Printer& p) { p.default_tray = 1; },
      [](Printer& p) { p.trays[1].name = "x"; },
      [](Printer& p) { p.trays.pop_back(); },
      [](Printer& p) { p.papers[0].ppd_name = "x"; },
      [](Printer& p) { p.papers[0].width += 1e-9; },
      [](Printer& p) { p.papers[0].margins.valid = false; },
      [](Printer& p) { p.papers[1].is_custom = true; },
      [](Printer& p) { std::swap(p.papers[0], p.papers[1]); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    Fixture f({sample_printer("label", "Label Printer")});
    changes[i](f.backend->printers[0]);
    EXPECT_TRUE(f.manager->update_printers()) << "change " << i;
  }
  Fixture f({sample_printer("label", "Label Printer")});
  // An added printer changes the list length, which same_printers treats as a difference.
  f.backend->printers.push_back(sample_printer("b", "B"));
  EXPECT_TRUE(f.manager->update_printers());
}

TEST(PrinterCatalogueTest, ChangedCatalogueIsLogged) {
  // Starting empty and then giving the backend a printer makes the refresh a change, so the
  // catalogue is logged. The expected lines follow log_printer's formats, where %6.3f pads 0.250
  // to " 0.250".
  Fixture f({});
  f.backend->printers = {sample_printer("label", "Label Printer")};
  f.backend->printers[0].is_default = true;
  CapturedLog log;
  EXPECT_TRUE(f.manager->update_printers());
  std::vector<std::string> expected = {
      std::string(49, '='),
      "Printer: Label Printer (default)",
      std::string(49, '='),
      "  Orientation: 270",
      "  Margins: T= 0.250 L= 0.125 B= 0.250 R= 0.125",
      "  Paper: W= 4.000 H= 6.000 T= 0.000 L= 0.000 B= 0.000 R= 0.000 Name = 4 x 6\"",
      "  Paper: W= 8.500 H=11.000 T= 0.500 L= 0.250 B= 0.500 R= 0.250 Name = US Letter",
      "   Tray: ID=Roll Name=Label Roll (default)",
      "   Tray: ID=Fanfold Name=Fan-fold Stack",
  };
  EXPECT_EQ(expected, log.texts());
}

TEST(PrinterCatalogueTest, FailedListingKeepsTheCatalogue) {
  Fixture f({sample_printer("label", "Label Printer")});
  // When listing fails, update_printers reports no change and the manager keeps the printer it
  // had.
  f.backend->listing_fails = true;
  EXPECT_FALSE(f.manager->update_printers());
  EXPECT_EQ(1, f.manager->printer_count());
}

TEST(PrinterCatalogueTest, LandscapeRotation) {
  // Pairs of input and expected result; 450 stays 450 because only negative values are brought
  // into range.
  const std::pair<int32_t, int32_t> cases[] = {{-90, 270},  {90, 90},  {0, 0},    {-360, 0},
                                               {-450, 270}, {-1, 359}, {450, 450}};
  for (const auto& [rotation, expected] : cases) EXPECT_EQ(expected, normalized_rotation(rotation));
}

TEST(PrinterCatalogueTest, Lookups) {
  // c's id equals the others' name, so id-first and name-first lookups find different printers.
  Printer a = bare_printer("q1", "Shared");
  Printer b = bare_printer("q2", "Shared");
  Printer c = bare_printer("Shared", "Other");
  Printer d = bare_printer("q4", "Shared");
  PrinterList printers = {a, b, c, d};
  EXPECT_EQ("Shared", find_printer(printers, "Shared")->id);  // id first
  EXPECT_EQ("q2", find_printer(printers, "q2")->id);
  EXPECT_EQ(nullptr, find_printer(printers, "shared"));               // case-sensitive
  EXPECT_EQ("q1", find_printer_instance(printers, "Shared", 0)->id);  // name first
  EXPECT_EQ("q2", find_printer_instance(printers, "Shared", 1)->id);
  EXPECT_EQ("q4", find_printer_instance(printers, "Shared", 2)->id);
  // Instance 3 goes past the three name matches. The id pass restarts its count and finds only one
  // printer with that id, so the result is null.
  EXPECT_EQ(nullptr, find_printer_instance(printers, "Shared", 3));
  EXPECT_EQ("q2", find_printer_instance(printers, "q2", 0)->id);  // then id

  Printer label = sample_printer("label", "Label");
  label.trays.push_back({"Label Roll", "Roll", false});
  EXPECT_EQ("Roll", find_tray(label, "Roll")->id);  // id before name
  EXPECT_EQ("Fanfold", find_tray(label, "Fan-fold Stack")->id);
  EXPECT_EQ(nullptr, find_tray(label, "fanfold"));
  EXPECT_EQ("na_letter_8.5x11in", find_paper(label, "US Letter")->id);
  EXPECT_EQ("na_index-4x6_4x6in", find_paper(label, "na_index-4x6_4x6in")->id);
  EXPECT_EQ(nullptr, find_paper(label, "Letter"));  // the PPD name is not looked at
}

TEST(PrinterCatalogueTest, CustomPaper) {
  Printer label = sample_printer("label", "Label");
  // With no margins and no name, the printer's margins and the formatted default name are used. A
  // UUID's text has 36 characters, and two calls draw different ids.
  Paper paper = make_custom_paper(label, nullptr, "", 4, 6);
  EXPECT_EQ("Custom  4.00 x  6.00", paper.name);
  EXPECT_EQ(label.margins, paper.margins);
  EXPECT_TRUE(paper.is_custom);
  EXPECT_EQ(36u, paper.id.size());
  EXPECT_NE(paper.id, make_custom_paper(label, nullptr, "", 4, 6).id);

  Margins own{0.1, 0.2, 0.3, 0.4, true};
  Paper named = make_custom_paper(label, &own, "Mine", 12.5, 100);
  EXPECT_EQ("Mine", named.name);
  EXPECT_EQ(own, named.margins);
  // 12.50 fills the five-character field exactly; 100.00 has six characters and widens the field
  // rather than being cut.
  EXPECT_EQ("Custom 12.50 x 100.00", make_custom_paper(label, nullptr, "", 12.5, 100).name);
}

TEST(PrinterCatalogueTest, PaperNamesAPrintCommandCanCarry) {
  // Each case pairs raw paper text with its carryable name, "" when rejected. The NUL case is
  // built with an explicit length so the byte survives.
  const struct {
    std::string text;
    const char* name;  // "" when it cannot be made one
  } cases[] = {
      {"4 x 6 \"", "4 x 6 in"},  // CUPS' own localisation
      {"4 x 6 \" (Borderless)", "4 x 6 in (Borderless)"},
      {"1.25x0.25\"", "1.25x0.25in"},  // a label driver's page size text
      {"4.00\xE2\x80\xB3 \xC3\x97 6.00\xE2\x80\x9D", "4.00in x 6.00in"},
      {"A4\xC2\xA0long\tedge", "A4 long edge"},
      {"  US Letter  ", "US Letter"},
      {"Env, #10!", "Env, #10!"},
      {"\xC3\x89tiquette 4 x 6", ""},  // a letter beyond ASCII
      {"line\nbreak", ""},
      {std::string("nul\0byte", 8), ""},
      {"\x7F", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, carryable_paper_name(c.text)) << c.text;
}

TEST(PrinterCatalogueTest, EveryPaperGetsItsOwnCarryableName) {
  auto paper = [](const char* id, const char* name) {
    Paper p;
    p.id = id;
    p.name = name;
    return p;
  };
  std::vector<Paper> papers = {
      paper("na_index-4x6_4x6in", "4 x 6 \""),               // the printer's words win
      paper("custom_4x6in_4x6in", "4 x 6 \" (Borderless)"),  // same words: CUPS' name
      paper("na_letter_8.5x11in", "8.5 x 11 \""),            // no words of the printer
      paper("iso_a4_210x297mm", "A4"),                       // words beyond ASCII, then the name
      paper("oe_label_1x1in", "\xC3\x89tiquette"),           // nothing carryable but the id
      paper("iso_a5_148x210mm", "A5"),                       // a name that is another's id
  };
  // Paper 0 takes its own words, cleaned to 4.00x6.00in. Paper 1's identical words are taken, so
  // its cleaned name wins. Paper 2 has empty words. Paper 3's words hold a non-ASCII dash, so its
  // name A4 is used. Paper 4 has no words and a non-ASCII name, so it takes its id. Paper 5's
  // words are paper 4's id and name, so it keeps A5.
  name_papers_for_commands(
      papers, {"4.00x6.00\"", "4.00x6.00\"", "", "A4 \xE2\x80\x93 long", "", "oe_label_1x1in"});
  std::vector<std::string> names;
  for (const Paper& p : papers) names.push_back(p.name);
  EXPECT_EQ((std::vector<std::string>{"4.00x6.00in", "4 x 6 in (Borderless)", "8.5 x 11 in", "A4",
                                      "oe_label_1x1in", "A5"}),
            names);

  // Fewer words than papers: the rest keep CUPS' names, made carryable.
  std::vector<Paper> plain = {paper("na_index-4x6_4x6in", "4 x 6 \"")};
  name_papers_for_commands(plain, {});
  EXPECT_EQ("4 x 6 in", plain[0].name);
}

}  // namespace
}  // namespace qrl
