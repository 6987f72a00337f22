#pragma once

// Small JSON helpers shared by the simulator's handlers. Objects are POCO
// objects without insertion order, so every text written here is compact
// with members in ascending byte order of their names, as on the wire.

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace kovasim {

using JObject = Poco::JSON::Object::Ptr;
using JArray = Poco::JSON::Array::Ptr;

// The object parsed from text; null when the text is not a JSON object.
JObject parse_object(const std::string& text);

// Parses a control body: an empty text gives an empty object; anything but
// an object raises Poco::DataFormatException.
JObject parse_body(const std::string& text);

// Compact text of a value, an object or an array.
std::string to_text(const Poco::Dynamic::Var& value);
std::string to_text(const JObject& object);

JObject new_object();

// Members read with a default when absent or null. Conversions that fail
// raise the framework's exceptions.
std::string text_of(const JObject& object, const std::string& name, const std::string& def = "");
long long int_of(const JObject& object, const std::string& name, long long def);
double number_of(const JObject& object, const std::string& name, double def);
bool bool_of(const JObject& object, const std::string& name, bool def);
bool has(const JObject& object, const std::string& name);

// The value at a dotted path ("json.payload.request_id"); empty when absent.
Poco::Dynamic::Var value_at(const JObject& object, const std::string& path);

// The member as text whether it holds text or JSON ("text" or "json"
// member of an action); empty when neither is present.
std::string text_or_json(const JObject& object);

}  // namespace kovasim
