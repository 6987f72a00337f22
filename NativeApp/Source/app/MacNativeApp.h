#pragma once

// The application as the front ends run it: the start-up check, and the
// fatal-error and exit messages around the application's run.

#include "app/NativeApp.h"

#include <atomic>
#include <string>
#include <vector>

namespace qrl {

class MacNativeApp : public NativeApp {
 public:
  explicit MacNativeApp(Agent& agent) : NativeApp(agent) {}

  // The start-up diagnostics message; true when the user (or the default
  // answer) accepts it.
  bool StartupCheck();
  // The user answered the start-up diagnostics with Cancel: the run ended
  // at once, and the agent is to end too.
  bool startup_declined() const { return _startup_declined; }

 protected:
  int main(const std::vector<std::string>& args) override;

 private:
  std::atomic<bool> _startup_declined{false};
};

}  // namespace qrl
