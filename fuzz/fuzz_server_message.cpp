// Server messages: one text frame's JSON as the session reads it, and the
// wire form the agent writes back (which the server must be able to read).

#include "FuzzSupport.h"
#include "base/json/JsonText.h"
#include "session/SessionMessages.h"

#include <Poco/Exception.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The wire form of what the agent parsed must parse again, to the same form.
void check_wire_form(const Poco::JSON::Object::Ptr& json) {
  const std::string wire = qrl::wire_text(json);
  Poco::JSON::Object::Ptr again = qrl::json_parse_object(wire);
  if (again.isNull() || qrl::wire_text(again) != wire) {
    qrl::fuzz::fail("wire form does not read back: %s", wire.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<qrl::Message> message;
  try {
    message = qrl::message_of(text);
  } catch (const Poco::Exception&) {
    return 0;  // the session's request loop logs these and reads on
  }
  if (!message) return 0;
  if (message->command.empty()) qrl::fuzz::fail("a message without a command");
  if (message->is("Error")) {
    auto error = std::static_pointer_cast<qrl::Error>(message);
    (void)error->description.size();
  }
  if (!message->payload.isNull()) {
    std::vector<std::string> names;
    message->payload->getNames(names);
    for (const auto& name : names) (void)qrl::get_text(message->payload, name);
  }
  check_wire_form(message->json);
  return 0;
}
