/*
 * Converts a DialogRequest to one JSON object of the sign-in window's channel and back. The two
 * functions use the same keys, so a request survives the round trip. On reading, each missing key
 * takes the default of the struct's own field.
 */
#include "shell/desktop/DialogRequest.h"

#include <Poco/JSON/Array.h>

namespace qrl::shell::desktop {

// Buttons go out as an array of {label, answer} objects in request order, so the default (first)
// button stays first on the other side.
Poco::JSON::Object dialog_message(const DialogRequest& request) {
  Poco::JSON::Object message;
  message.set("title", request.title);
  message.set("text", request.text);
  message.set("icon", request.icon);
  Poco::JSON::Array::Ptr buttons = new Poco::JSON::Array;
  for (const button_choice& choice : request.buttons) {
    Poco::JSON::Object::Ptr button = new Poco::JSON::Object;
    button->set("label", choice.label);
    button->set("answer", choice.answer);
    buttons->add(button);
  }
  message.set("buttons", buttons);
  message.set("dismissed", request.dismissed);
  message.set("timeout", request.timeout_seconds);
  message.set("window_title", request.window_title);
  message.set("address", request.address);
  message.set("details", request.details);
  return message;
}

// An empty object gives the default request: no texts, the plain icon, no buttons, cancel as the
// dismissed answer, no time-out.
DialogRequest dialog_request(const Poco::JSON::Object& message) {
  DialogRequest request;
  request.title = message.optValue<std::string>("title", "");
  request.text = message.optValue<std::string>("text", "");
  request.icon = message.optValue<int>("icon", icon_plain);
  // Only an array under "buttons" is read. Entries that are not objects are skipped, and the rest
  // keep their order.
  if (Poco::JSON::Array::Ptr buttons = message.getArray("buttons"))
    for (size_t i = 0; i < buttons->size(); ++i)
      if (Poco::JSON::Object::Ptr button = buttons->getObject(unsigned(i)))
        request.buttons.push_back({button->optValue<std::string>("label", ""),
                                   button->optValue<int>("answer", answer_cancel)});
  request.dismissed = message.optValue<int>("dismissed", answer_cancel);
  request.timeout_seconds = message.optValue<int>("timeout", 0);
  request.window_title = message.optValue<std::string>("window_title", "");
  request.address = message.optValue<std::string>("address", "");
  request.details = message.optValue<std::string>("details", "");
  return request;
}

}  // namespace qrl::shell::desktop
