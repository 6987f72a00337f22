/*
 * Wraps Poco's JSON parser and stringify. Parsing accepts only a top-level object and reports any
 * failure, or any other kind of value, as an empty pointer. Writing maps an empty pointer to the
 * text null.
 */
#include "base/json/JsonText.h"

#include <Poco/JSON/Parser.h>

#include <sstream>

namespace qrl {

Poco::JSON::Object::Ptr json_parse_object(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  // Text that is empty, or made only of NUL bytes, gives the same empty pointer as invalid JSON.
  if (end == 0) return {};
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var result = parser.parse(text.substr(0, end));
    // A valid array or scalar parses but is not an object, so it also falls through to the empty
    // pointer.
    if (result.type() == typeid(Poco::JSON::Object::Ptr))
      return result.extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return {};
}

std::string json_to_text(const Poco::JSON::Object::Ptr& object, unsigned indent, int step) {
  if (object.isNull()) return "null";
  std::ostringstream text;
  object->stringify(text, indent, step);
  return text.str();
}

}  // namespace qrl
