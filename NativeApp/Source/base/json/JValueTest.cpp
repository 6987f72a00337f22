/*
 * Checks the write-only JSON model against exact expected texts and, for strings and printer-style
 * objects, against Poco's JSON parser reading the output back. The scalar cases compare to_text
 * directly. The string cases also check that every output byte is printable ASCII and that parsing
 * gives back the UTF-8 text or U+FFFD. The object and array cases check key order, replacement,
 * null members, and the formatted and compact forms of json_text. Each test builds and destroys
 * its own trees.
 */
#include "base/json/JValue.h"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qrl {
namespace {

// A precision of 2 gives exactly two decimals, while a precision of 0 prints as six decimals, as
// the first two cases show.
TEST(JValue, ScalarTexts) {
  const struct {
    // This is an owning raw pointer. The loop deletes it after its check, and EXPECT_EQ does not
    // abort, so each value is freed even when its check fails.
    JValue* value;
    const char* text;
  } cases[] = {
      {new JDouble(2.5, 2), "2.50"},
      {new JDouble(2.5, 0), "2.500000"},
      // JSON has no text for these.
      {new JDouble(std::numeric_limits<double>::infinity(), 3), "null"},
      {new JDouble(-std::numeric_limits<double>::infinity(), 0), "null"},
      {new JDouble(std::nan(""), 3), "null"},
      {new JInteger(-42), "-42"},
      {new JBoolean(false), "false"},
      {new JNull, "null"},
      {new JString("tab\t/slash\"quote\\"), "\"tab\\t\\/slash\\\"quote\\\\\""},
      {new JString(std::string("\x01\xC3\xA9\x7F", 4)), "\"\\u0001\\u00e9\\u007f\""},
      {new JString("\b\f\r\n"), "\"\\b\\f\\r\\n\""},
  };
  // The comparison is against const char*, so the expected texts must match byte for byte, quotes
  // and backslashes included.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value->to_text(), c.text);
    delete c.value;
  }
}

// Texts are read as UTF-8: a character is one escape (two above U+FFFF), and
// whatever is not UTF-8 becomes U+FFFD, so a JSON reader gets the text back.
TEST(JValue, StringsAreReadAsUtf8) {
  // This is the escape for U+FFFD as it appears between the quotes. A lead byte that is cut short
  // before its sequence ends adds one of these. A lead byte whose next byte is out of its allowed
  // range also counts alone, and each byte after it is then a stray continuation with its own
  // escape, so the overlong three-byte case yields three.
  const std::string fffd = "\\ufffd";
  const struct {
    const char* what;
    // These bytes are handed to JString and are also used as the object key below.
    std::string text;
    std::string json;     // between the quotes
    std::string decoded;  // what a JSON parser reads back
  } cases[] = {
      {"ASCII", "Buro 4x6", "Buro 4x6", "Buro 4x6"},
      {"control character", "a\x1F", "a\\u001f", "a\x1F"},
      {"2 bytes", "B\xC3\xBCro", "B\\u00fcro", "B\xC3\xBCro"},
      {"2 bytes, lowest", "\xC2\x80", "\\u0080", "\xC2\x80"},
      {"2 bytes, highest", "\xDF\xBF", "\\u07ff", "\xDF\xBF"},
      {"3 bytes", "\xE2\x82\xAC 5", "\\u20ac 5", "\xE2\x82\xAC 5"},
      {"3 bytes, lowest", "\xE0\xA0\x80", "\\u0800", "\xE0\xA0\x80"},
      {"3 bytes, just below the surrogates", "\xED\x9F\xBF", "\\ud7ff", "\xED\x9F\xBF"},
      {"3 bytes, highest", "\xEF\xBF\xBD", fffd, "\xEF\xBF\xBD"},
      {"4 bytes", "\xF0\x9F\x96\xA8", "\\ud83d\\udda8", "\xF0\x9F\x96\xA8"},
      {"4 bytes, lowest", "\xF0\x90\x80\x80", "\\ud800\\udc00", "\xF0\x90\x80\x80"},
      {"4 bytes, highest", "\xF4\x8F\xBF\xBF", "\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
      {"Latin-1 byte", "B\xFCro", "B" + fffd + "ro", "B\xEF\xBF\xBDro"},
      {"stray continuation bytes", "a\x80\xBF", "a" + fffd + fffd, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"never a lead byte", "\xF5\xFF", fffd + fffd, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong 2 bytes", "\xC0\xAF", fffd + fffd, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong 2 bytes, C1", "\xC1\xBF", fffd + fffd, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong 3 bytes", "\xE0\x80\xAF", fffd + fffd + fffd,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong 4 bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high surrogate in UTF-8", "\xED\xA0\x80", fffd + fffd + fffd,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"low surrogate in UTF-8", "\xED\xBF\xBFz", fffd + fffd + fffd + "z",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short at the end", "x\xE2\x82", "x" + fffd, "x\xEF\xBF\xBD"},
      {"cut short by ASCII", "\xF0\x9F\x96\"q", fffd + "\\\"q", "\xEF\xBF\xBD\"q"},
      {"cut short by a new character", "\xC3\xC3\xA9", fffd + "\\u00e9", "\xEF\xBF\xBD\xC3\xA9"},
      {"lead byte alone at the end", "\xC3", fffd, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A JString standing alone is written with surrounding quotes.
    const std::string json = JString(c.text).to_text();
    EXPECT_EQ(json, "\"" + c.json + "\"");
    // No byte outside 32 to 126 may appear, so every non-ASCII character, and DEL too, must leave
    // as an escape.
    for (unsigned char byte : json) EXPECT_TRUE(byte >= 32 && byte < 127) << int(byte);
    // The same text is used as both key and value, so key escaping is checked against the parser
    // along with value escaping.
    JObject object;
    object.add(c.text, new JString(c.text));
    Poco::JSON::Object::Ptr parsed =
        Poco::JSON::Parser().parse(object.to_text()).extract<Poco::JSON::Object::Ptr>();
    // ASSERT stops this case before begin() is dereferenced on an object that did not parse to one
    // member.
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->begin()->first, c.decoded) << "the key";
    EXPECT_EQ(parsed->begin()->second.extract<std::string>(), c.decoded);
  }
}

// add returns the object, so calls chain. A null pointer is stored as JNull, and re-adding "a"
// replaces its value. Four adds therefore leave three members, written in key order a, m, z.
TEST(JValue, ObjectsSortKeysAndOwnValues) {
  JObject object;
  object.add("z", new JInteger(1)).add("a", new JInteger(2)).add("m", nullptr);
  object.add("a", new JInteger(3));  // replaces
  EXPECT_EQ(object.to_text(), "{\"a\":3,\"m\":null,\"z\":1}");
  JArray array;
  // Arrays keep insertion order, and a null pointer becomes null here too.
  array.add(new JString("x")).add(nullptr);
  EXPECT_EQ(array.to_text(), "[\"x\",null]");
  EXPECT_EQ(JArray().to_text(), "[]");
}

// Formatted text puts each member on its own line, indented 4 per nesting level, with no space
// after the colon. Compact text has no whitespace at all.
TEST(JValue, FormattedAndCompactText) {
  JObject object;
  auto* nested = new JObject;
  nested->add("c", new JString("x"));
  object.add("b", new JInteger(1)).add("a", nested);
  EXPECT_EQ(json_text(object, true), "{\n    \"a\":{\n        \"c\":\"x\"\n    },\n    \"b\":1\n}");
  EXPECT_EQ(json_text(object, false), "{\"a\":{\"c\":\"x\"},\"b\":1}");
  EXPECT_EQ(json_text(JObject(), false), "{}");
  // An empty object still gets a newline between its braces when formatted.
  EXPECT_EQ(json_text(JObject(), true), "{\n}");
}

TEST(JValue, WhatAPrinterDescriptionCanHoldStillParses) {
  JObject object;
  auto* margin = new JObject;
  // A float infinity converted to double stays infinite, so it is written as null.
  margin->add("left", new JDouble(std::numeric_limits<float>::infinity(), 3));
  margin->add("top", new JDouble(0.25, 3));
  // The key holds a quote, a backslash and a newline, so all three escapes must round-trip through
  // the parser.
  object.add("margin", margin).add("key \"with\"\\ \n quotes", new JString("v"));
  EXPECT_EQ(R"({"key \"with\"\\ \n quotes":"v","margin":{"left":null,"top":0.250}})",
            object.to_text());
  // Both the formatted and the compact form must parse to the same values.
  for (bool formatted : {false, true}) {
    Poco::JSON::Object::Ptr parsed =
        Poco::JSON::Parser().parse(json_text(object, formatted)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("v", parsed->getValue<std::string>("key \"with\"\\ \n quotes"));
    EXPECT_TRUE(parsed->getObject("margin")->isNull("left"));
  }
}

}  // namespace
}  // namespace qrl
