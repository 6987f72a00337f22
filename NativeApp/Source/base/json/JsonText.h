#pragma once

// JSON objects to and from text, through the framework's parser.

#include <Poco/JSON/Object.h>

#include <string>

namespace qrl {

// An object, or an empty pointer for empty text, invalid JSON or a non-object.
// Trailing NUL bytes are ignored.
Poco::JSON::Object::Ptr json_parse_object(const std::string& text);
// The framework's stringify; "null" for an empty pointer.
std::string json_to_text(const Poco::JSON::Object::Ptr& object, unsigned indent, int step);

}  // namespace qrl
