/*
 * Wraps the POCO JSON parser and stringifier, and adds null-tolerant member readers used by the
 * handlers.
 */
#include "Json.h"

#include <Poco/JSON/Parser.h>
#include <Poco/StringTokenizer.h>

#include <sstream>

namespace kovasim {

JObject parse_object(const std::string& text) {
  // Any parse failure and any non-object value both end as null, never as an exception.
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var value = parser.parse(text);
    if (value.type() == typeid(JObject)) return value.extract<JObject>();
  } catch (const Poco::Exception&) {
  }
  return nullptr;
}

JObject parse_body(const std::string& text) {
  // Text made only of whitespace counts as empty and yields an empty object.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return new_object();
  Poco::JSON::Parser parser;
  Poco::Dynamic::Var value = parser.parse(text);
  if (value.type() != typeid(JObject))
    throw Poco::DataFormatException("the body must be a JSON object");
  return value.extract<JObject>();
}

std::string to_text(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  if (value.type() == typeid(JObject)) {
    // Indent 0 with step -1 gives compact text without line breaks.
    value.extract<JObject>()->stringify(out, 0, -1);
  } else if (value.type() == typeid(JArray)) {
    value.extract<JArray>()->stringify(out, 0, -1);
  } else {
    // Scalars convert to their plain text: a string comes out without quotes and 5 becomes "5". An
    // empty value gives "".
    return value.isEmpty() ? "" : value.convert<std::string>();
  }
  return out.str();
}

std::string to_text(const JObject& object) {
  return to_text(Poco::Dynamic::Var(object));
}

JObject new_object() {
  return new Poco::JSON::Object;
}

bool has(const JObject& object, const std::string& name) {
  // A null pointer and a member holding null both count as absent, so the readers below fall back
  // to their default.
  return object && object->has(name) && !object->isNull(name);
}

std::string text_of(const JObject& object, const std::string& name, const std::string& def) {
  return has(object, name) ? object->get(name).convert<std::string>() : def;
}

long long int_of(const JObject& object, const std::string& name, long long def) {
  return has(object, name) ? object->get(name).convert<long long>() : def;
}

double number_of(const JObject& object, const std::string& name, double def) {
  return has(object, name) ? object->get(name).convert<double>() : def;
}

bool bool_of(const JObject& object, const std::string& name, bool def) {
  return has(object, name) ? object->get(name).convert<bool>() : def;
}

Poco::Dynamic::Var value_at(const JObject& object, const std::string& path) {
  Poco::StringTokenizer parts(path, ".");
  JObject current = object;
  Poco::Dynamic::Var value;
  for (std::size_t i = 0; i < parts.count(); ++i) {
    // "json.payload.request_id" descends one object per part. A non-object reached before the last
    // part makes the next lookup fail, and the result is empty.
    if (!current || !current->has(parts[i])) return {};
    value = current->get(parts[i]);
    current = value.type() == typeid(JObject) ? value.extract<JObject>() : nullptr;
  }
  return value;
}

std::string text_or_json(const JObject& object) {
  // "json" wins when both are present, and a "json" string is returned as its bare text.
  if (has(object, "json")) return to_text(object->get("json"));
  return text_of(object, "text");
}

}  // namespace kovasim
