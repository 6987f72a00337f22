#pragma once

// The kova-sim program: reads the command line, starts the service's HTTPS
// server (with the WebSocket endpoint) and the control server on loopback,
// announces the ports, and runs until SIGINT/SIGTERM or a control
// "shutdown". SIGINT and SIGTERM must be blocked in every thread before
// run() (main() does so) so that only the waiting main thread takes them.

#include "SimState.h"

#include <Poco/Util/Application.h>

namespace kovasim {

class KovaSimApp : public Poco::Util::Application {
 protected:
  void defineOptions(Poco::Util::OptionSet& options) override;
  int main(const std::vector<std::string>& args) override;

 private:
  void show_help(const std::string& name, const std::string& value);
  void load_config_file(const std::string& path);
  void announce(const std::string& ports_file);

  SimState _state;
  bool _help = false;
};

}  // namespace kovasim
