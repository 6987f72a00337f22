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
  MacNativeApp() = default;

  void set_authorized(bool flag) { _authorized = flag; }
  bool is_authorized() const { return _authorized; }

  // The start-up diagnostics message; true when the user (or the default
  // answer) accepts it.
  bool StartupCheck();

 protected:
  int main(const std::vector<std::string>& args) override;

 private:
  std::atomic<bool> _authorized{false};
};

}  // namespace qrl
