#pragma once

// The messages exchanged with the server: one JSON object per text frame,
// named by its "command" member. Outgoing objects are written compactly with
// the members of every object in ascending byte order of their names.

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/Timespan.h>

#include <memory>
#include <string>

namespace qrl {

class Connection;

class Message {
 public:
  // json must not be empty ("json").
  Message(std::string text, Poco::JSON::Object::Ptr json);
  virtual ~Message() = default;

  bool is(const char* name) const { return command == name; }

  Poco::JSON::Object::Ptr json;
  Poco::JSON::Object::Ptr payload;  // the "payload" member when it is an object
  std::string text;
  std::string command;
};

class Error : public Message {
 public:
  Error(std::string text, Poco::JSON::Object::Ptr json);

  std::string description;
  int32_t error_code = 0;  // "error_code" read like atoi
};

// The member converted to text; empty when absent or not convertible.
std::string get_text(const Poco::JSON::Object::Ptr& object, const std::string& name);
// The member "command" as text; empty for an empty pointer. A present object
// without "command" throws Poco::InvalidAccessException.
std::string get_kova_command(const Poco::JSON::Object::Ptr& json);

// The message a received text holds: an Error for the command "Error", empty
// for a text that is not an object or has an empty command. An object
// without "command" throws Poco::InvalidAccessException.
std::shared_ptr<Message> message_of(const std::string& text);

// The next message from the connection, as message_of makes it.
std::shared_ptr<Message> receive_message(const std::shared_ptr<Connection>& connection);
// The same, waiting at most `limit` for the message.
std::shared_ptr<Message> receive_message(const std::shared_ptr<Connection>& connection,
                                         Poco::Timespan limit);

// The wire form: compact, members of every object in ascending byte order.
std::string wire_text(const Poco::JSON::Object::Ptr& object);
std::string wire_text(const Poco::Dynamic::Var& value);

}  // namespace qrl
