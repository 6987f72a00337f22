#include "base/json/JValue.h"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qrl {
namespace {

TEST(JValue, ScalarTexts) {
  const struct {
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
      {new JString(std::string("\x01\xC3\xA9\x7F", 4)), "\"\\u0001\\u00c3\\u00a9\\u007f\""},
      {new JString("\b\f\r\n"), "\"\\b\\f\\r\\n\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value->to_text(), c.text);
    delete c.value;
  }
}

TEST(JValue, ObjectsSortKeysAndOwnValues) {
  JObject object;
  object.add("z", new JInteger(1)).add("a", new JInteger(2)).add("m", nullptr);
  object.add("a", new JInteger(3));  // replaces
  EXPECT_EQ(object.to_text(), "{\"a\":3,\"m\":null,\"z\":1}");
  JArray array;
  array.add(new JString("x")).add(nullptr);
  EXPECT_EQ(array.to_text(), "[\"x\",null]");
  EXPECT_EQ(JArray().to_text(), "[]");
}

TEST(JValue, FormattedAndCompactText) {
  JObject object;
  auto* nested = new JObject;
  nested->add("c", new JString("x"));
  object.add("b", new JInteger(1)).add("a", nested);
  EXPECT_EQ(json_text(object, true), "{\n    \"a\":{\n        \"c\":\"x\"\n    },\n    \"b\":1\n}");
  EXPECT_EQ(json_text(object, false), "{\"a\":{\"c\":\"x\"},\"b\":1}");
  EXPECT_EQ(json_text(JObject(), false), "{}");
  EXPECT_EQ(json_text(JObject(), true), "{\n}");
}

TEST(JValue, WhatAPrinterDescriptionCanHoldStillParses) {
  JObject object;
  auto* margin = new JObject;
  margin->add("left", new JDouble(std::numeric_limits<float>::infinity(), 3));
  margin->add("top", new JDouble(0.25, 3));
  object.add("margin", margin).add("key \"with\"\\ \n quotes", new JString("v"));
  EXPECT_EQ(R"({"key \"with\"\\ \n quotes":"v","margin":{"left":null,"top":0.250}})",
            object.to_text());
  for (bool formatted : {false, true}) {
    Poco::JSON::Object::Ptr parsed =
        Poco::JSON::Parser().parse(json_text(object, formatted)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ("v", parsed->getValue<std::string>("key \"with\"\\ \n quotes"));
    EXPECT_TRUE(parsed->getObject("margin")->isNull("left"));
  }
}

}  // namespace
}  // namespace qrl
