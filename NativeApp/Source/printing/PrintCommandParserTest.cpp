/*
 * Runs PrintCommandParser over a table of command texts, each either accepted with the fields it
 * should yield or refused with the text left from where parsing stopped. One loop checks the whole
 * table. Separate tests check the Base64 decoding of the content, the log line parse writes and
 * how it shortens long content, the exception for a null text, and the names print_source_name
 * gives. The default Fields describe the shortest command, so each row states only what it
 * changes.
 */
#include "printing/PrintCommandParser.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace qrl {
namespace {

using testing::CapturedLog;

// The fields a command sets, compared as a whole.
struct Fields {
  // The defaults match head + "(!P!):::AAAA": png source, printer P, nothing else set, content
  // kept as written.
  int32_t source = source_png_image;
  std::string printer = "P";
  uint32_t index = 0;
  uint32_t dpi = 0;
  std::string tray;
  std::string paper;
  double width = 0;
  double height = 0;
  int32_t orientation = orientation_default;
  std::string url;
  std::string body;
  std::string content = "AAAA";
};

// One table row. The loop reads fields only when accepted is true, and rest only when it is false.
struct ParseCase {
  const char* what;
  std::string text;
  bool accepted;
  Fields fields;     // when accepted
  std::string rest;  // when refused: the text from where parsing stopped ("*" = not checked)
};

// Builds a Fields from the defaults plus one lambda's changes, so a row names only what differs
// from the shortest command.
Fields with(std::function<void(Fields&)> change) {
  Fields f;
  change(f);
  return f;
}

// Every row built on head uses png-image, so rows for the other sources spell the whole command
// out.
const std::string head = "print-image from png-image to printer";

const ParseCase cases[] = {
    {"shortest command", head + "(!P!):::AAAA", true, {}, ""},
    {"white space around colons and after content",
     " \n\t" + head + " ( !P! ) : : : AAAA \r\n",
     true,
     {},
     ""},
    {"instance 2 selects the third printer", head + "(!Label!2!):aHR0cDovL3g=:Ym9keQ==:AAAA", true,
     with([](Fields& f) {
       // The URL part comes back decoded while the body stays as written, so url and body are
       // compared in different forms.
       f.printer = "Label";
       f.index = 2;
       f.url = "http://x";
       f.body = "Ym9keQ==";
     }),
     ""},
    {"instance of several digits", head + "(!P!12!):::AAAA", true,
     with([](Fields& f) { f.index = 12; }), ""},
    {"instance 0 is a syntax error", head + "(!P!0!):::AAAA", false, {}, "0!):::AAAA"},
    {"name with blanks and punctuation", head + "(!Zebra GK420d (USB) #2!):::AAAA", true,
     with([](Fields& f) { f.printer = "Zebra GK420d (USB) #2"; }), ""},
    {"empty name", head + "(!!):::AAAA", false, {}, "!):::AAAA"},
    {"non-ASCII byte in the name", head + "(!Pr\xC3\xA9!):::AAAA", false, {}, "*"},
    {"dpi 300, empty tray, quoted paper", head + "(!P!, 300, , \"4 x 6 Label\"):::AAAA", true,
     with([](Fields& f) {
       f.dpi = 300;
       f.paper = "4 x 6 Label";
     }),
     ""},
    {"every printer argument", head + "(!P!1!,203,\"Roll\",\"w288h432\",4,6.25,landscape):::AAAA",
     true, with([](Fields& f) {
       f.index = 1;
       f.dpi = 203;
       f.tray = "Roll";
       f.paper = "w288h432";
       // Both 4 and 6.25 are exact in binary, so comparing the doubles with EXPECT_EQ is reliable.
       f.width = 4;
       f.height = 6.25;
       f.orientation = orientation_landscape;
     }),
     ""},
    {"portrait", head + "(!P!, 200, , , 4, 6, portrait):::AAAA", true, with([](Fields& f) {
       f.dpi = 200;
       f.width = 4;
       f.height = 6;
       f.orientation = orientation_portrait;
     }),
     ""},
    {"tray without closing quote", head + "(!P!,200,\"Roll", false, {}, ""},
    {"comma without dpi", head + "(!P!,):::AAAA", false, {}, "):::AAAA"},
    {"negative dpi", head + "(!P!,-5):::AAAA", false, {}, "*"},
    {"dpi overflow", head + "(!P!,99999999999):::AAAA", false, {}, "*"},
    {"size needs two numbers", head + "(!P!,200,,,4):::AAAA", false, {}, "*"},
    {"number with two points", head + "(!P!,200,,,4.1.2,6):::AAAA", false, {}, "*"},
    {"unknown orientation",
     head + "(!P!,200,,,4,6,sideways):::AAAA",
     false,
     {},
     "sideways):::AAAA"},
    {"keyword with a longer run",
     "print-images from png-image to printer(!P!):::AAAA",
     false,
     {},
     "print-images from png-image to printer(!P!):::AAAA"},
    {"keywords are case-sensitive",
     "Print-image from png-image to printer(!P!):::AAAA",
     false,
     {},
     "*"},
    {"unknown kind", "print-image from bmp-image to printer(!P!):::AAAA", false, {}, "*"},
    {"gif-image parses", "print-image from gif-image to printer(!P!):::AAAA", true,
     with([](Fields& f) { f.source = source_gif_image; }), ""},
    {"jpg-image", "print-image from jpg-image to printer(!P!):::AAAA", true,
     with([](Fields& f) { f.source = source_jpg_image; }), ""},
    {"image-url carries the URL", "print-image from image-url to printer(!P!):::aHR0cHM6Ly9h", true,
     with([](Fields& f) {
       // For image-url the command still keeps the Base64 text here; DecodesTheContent checks that
       // content then holds the URL.
       f.source = source_image_url;
       f.content = "aHR0cHM6Ly9h";
     }),
     ""},
    {"six Base64 characters and two =", head + "(!P!):::QUJDRE==", true,
     with([](Fields& f) { f.content = "QUJDRE=="; }), ""},
    {"six Base64 characters without padding", head + "(!P!):QUJDRE::AAAA", false, {}, "::AAAA"},
    {"empty content", head + "(!P!):::", false, {}, ""},
    {"text after the content", head + "(!P!):::AAAA x", false, {}, "x"},
    {"padding beyond a whole token", head + "(!P!):::AAAA==", false, {}, "=="},
    {"missing colon", head + "(!P!)::AAAA", false, {}, "*"},
};

TEST(PrintCommandParserTest, AcceptsAndRefusesTheGrammar) {
  // Each row parses into a fresh command and stop, so a field left over from an earlier row cannot
  // pass a later one.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    QRLPrintCommand command;
    size_t stop = 0;
    bool accepted = PrintCommandParser::parse(c.text, command, stop);
    // On a wrong verdict the message shows the text from stop onward.
    ASSERT_EQ(c.accepted, accepted) << c.text.substr(stop);
    if (!accepted) {
      // "*" rows check only the verdict, not where parsing stopped.
      if (c.rest != "*") {
        EXPECT_EQ(c.rest, c.text.substr(stop));
      }
      continue;
    }
    // Every field is compared, so an accepted row fails if the parser sets a field the row expects
    // to stay at its default.
    const Fields& f = c.fields;
    EXPECT_EQ(f.source, command.print_source);
    EXPECT_EQ(f.printer, command.printer_id);
    EXPECT_EQ(f.index, command.printer_index);
    EXPECT_EQ(f.dpi, command.dpi);
    EXPECT_EQ(f.tray, command.tray_id);
    EXPECT_EQ(f.paper, command.paper_id);
    EXPECT_EQ(f.width, command.paper_width);
    EXPECT_EQ(f.height, command.paper_height);
    EXPECT_EQ(f.orientation, command.orientation);
    EXPECT_EQ(f.url, command.postback_url);
    EXPECT_EQ(f.body, command.postback_body);
    EXPECT_EQ(f.content, command.print_content);
  }
}

TEST(PrintCommandParserTest, DecodesTheContent) {
  QRLPrintCommand command;
  size_t stop = 0;
  // QUJDRE== must decode to exactly the four bytes ABCD. The same command object is then reused,
  // and the next parse must overwrite content.
  ASSERT_TRUE(PrintCommandParser::parse(head + "(!P!):::QUJDRE==", command, stop));
  EXPECT_EQ("ABCD", command.content);
  ASSERT_TRUE(PrintCommandParser::parse("print-image from image-url to printer(!P!):::aHR0cHM6Ly9h",
                                        command, stop));
  EXPECT_EQ("https://a", command.content);
}

TEST(PrintCommandParserTest, LogsTheCommandText) {
  CapturedLog log;
  QRLPrintCommand command;
  size_t stop = 0;
  // A short command appears whole in the log, wrapped in PrintCommandParser::parse(...).
  PrintCommandParser::parse(head + "(!P!):::AAAA", command, stop);
  EXPECT_TRUE(log.contains("PrintCommandParser::parse(" + head + "(!P!):::AAAA)"));
  // The image itself (a customer's label, megabytes of Base64) is cut short.
  const std::string image(4096, 'Q');
  // With 4096 Q's, the log keeps the first 16 and reports 4096 - 16 = 4080 more characters.
  PrintCommandParser::parse(head + "(!P!):::" + image, command, stop);
  EXPECT_TRUE(log.contains("PrintCommandParser::parse(" + head + "(!P!):::" + image.substr(0, 16) +
                           "... (4080 more characters))"));
  // No captured log text may contain the whole image, not just the parse line.
  for (const std::string& text : log.texts()) EXPECT_EQ(text.find(image), std::string::npos);
}

TEST(PrintCommandParserTest, NullTextIsAnInvalidArgument) {
  QRLPrintCommand command;
  size_t stop = 0;
  try {
    // A null pointer with length 0 must still throw, so the check is on the pointer, not on the
    // length.
    PrintCommandParser::parse(nullptr, 0, command, stop);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("null print command", e.what());
  }
}

// 5 and -1 lie outside the enum, and both map to "unknown".
TEST(PrintCommandParserTest, SourceNames) {
  const std::pair<int32_t, const char*> names[] = {
      {0, "none"},      {1, "image-url"}, {2, "png-image"}, {3, "gif-image"},
      {4, "jpg-image"}, {5, "unknown"},   {-1, "unknown"}};
  for (const auto& [source, name] : names) EXPECT_EQ(name, print_source_name(source));
}

}  // namespace
}  // namespace qrl
