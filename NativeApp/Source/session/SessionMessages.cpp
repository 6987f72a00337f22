/*
 * Converts between the wire text and messages. Received text is parsed into a Message, or into an
 * Error when the command is exactly "Error". Outgoing values are written by a recursive writer
 * that sorts every object's member names. The writer and the reader share no state.
 */
#include "session/SessionMessages.h"
#include "base/json/JsonText.h"

#include "session/Connection.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace qrl {
namespace {

// Declared ahead because write_object and write_wire call each other for nested objects.
void write_wire(std::ostream& out, const Poco::Dynamic::Var& value);

void write_object(std::ostream& out, const Poco::JSON::Object& object) {
  std::vector<std::string> names;
  object.getNames(names);
  // std::string ordering compares bytes, so upper-case names come before lower-case ones:
  // "KOVAInfo" is written before "command". The object's own member order is ignored.
  std::sort(names.begin(), names.end());
  out << '{';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out << ',';
    Poco::JSON::Stringifier::formatString(names[i], out);
    out << ':';
    write_wire(out, object.get(names[i]));
  }
  out << '}';
}

void write_wire(std::ostream& out, const Poco::Dynamic::Var& value) {
  // Objects and arrays held by pointer, and objects held by value, are walked here so nested
  // members are sorted too. A null pointer prints as "null". Every other value goes to the
  // Stringifier with indent 0 and step -1, which is the compact form.
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    const auto& object = value.extract<Poco::JSON::Object::Ptr>();
    if (object.isNull()) {
      out << "null";
    } else {
      write_object(out, *object);
    }
  } else if (value.type() == typeid(Poco::JSON::Object)) {
    write_object(out, value.extract<Poco::JSON::Object>());
  } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    const auto& array = value.extract<Poco::JSON::Array::Ptr>();
    if (array.isNull()) {
      out << "null";
      return;
    }
    out << '[';
    for (size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out << ',';
      // Array elements keep their stored order; only object members are sorted.
      write_wire(out, array->get(static_cast<unsigned>(i)));
    }
    out << ']';
  } else {
    Poco::JSON::Stringifier::stringify(value, out, 0, -1);
  }
}

}  // namespace

Message::Message(std::string text_, Poco::JSON::Object::Ptr json_)
    : json(std::move(json_)), text(std::move(text_)) {
  // The check comes before any use of json, so a null object throws NullPointerException instead
  // of failing inside get_text.
  if (json.isNull()) throw Poco::NullPointerException("json");
  command = get_text(json, "command");
  // A payload that is a string or an array leaves `payload` null.
  if (json->isObject("payload")) payload = json->getObject("payload");
}

Error::Error(std::string text_, Poco::JSON::Object::Ptr json_)
    : Message(std::move(text_), std::move(json_)) {
  // atoi reads leading digits only: "12abc" gives 12, "abc12" gives 0, and a missing member gives
  // 0. A numeric 42 converts to "42" first.
  error_code = std::atoi(get_text(json, "error_code").c_str());
  description = get_text(json, "description");
}

std::string get_text(const Poco::JSON::Object::Ptr& object, const std::string& name) {
  if (object.isNull() || !object->has(name)) return {};
  try {
    return object->get(name).convert<std::string>();
  } catch (const Poco::Exception&) {
    return {};
  }
}

std::string get_kova_command(const Poco::JSON::Object::Ptr& json) {
  if (json.isNull()) return {};
  // get() on a missing member returns an empty value, and convert() on it throws
  // InvalidAccessException. Only a null pointer gives empty text.
  return json->get("command").convert<std::string>();
}

std::shared_ptr<Message> message_of(const std::string& text) {
  Poco::JSON::Object::Ptr json = json_parse_object(text);
  if (json.isNull()) return {};
  // An object that has no "command" member throws from here to the caller.
  const std::string command = get_kova_command(json);
  if (command.empty()) return {};
  // The comparison is case-sensitive: "error" becomes an ordinary Message.
  if (command == "Error") return std::make_shared<Error>(text, json);
  return std::make_shared<Message>(text, json);
}

std::shared_ptr<Message> receive_message(const std::shared_ptr<Connection>& connection) {
  if (!connection) throw Poco::NullPointerException("connection");
  return message_of(connection->receive_text_frame());
}

std::shared_ptr<Message> receive_message(const std::shared_ptr<Connection>& connection,
                                         Poco::Timespan limit) {
  if (!connection) throw Poco::NullPointerException("connection");
  return message_of(connection->receive_text_frame(limit));
}

std::string wire_text(const Poco::JSON::Object::Ptr& object) {
  return wire_text(Poco::Dynamic::Var(object));
}

std::string wire_text(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  write_wire(out, value);
  return out.str();
}

}  // namespace qrl
