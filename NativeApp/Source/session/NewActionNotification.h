#pragma once

#include <Poco/Notification.h>

#include <string>

namespace qrl {

// Posted for an action the application must take ("Connect", "Disconnect"...).
class NewActionNotification : public Poco::Notification {
 public:
  explicit NewActionNotification(std::string action) : _action(std::move(action)) {}
  const std::string& action() const { return _action; }

 private:
  std::string _action;
};

}  // namespace qrl
