#include "shell/FrontEnd.h"

#include "NativeApp.h"
#include "PlatformInfo.h"

#include <Poco/Exception.h>

#include <cstring>
#include <iostream>
#include <memory>

namespace qrl::shell {
namespace {

void print_usage() {
  std::cout << "Usage: quorlin-connect [--headless] [--version] [--help]\n";
}

}  // namespace

int run_front_end(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "Quorlin Connect " << application_version() << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      print_usage();
      return 0;
    }
  }
  set_brand(brand_from_environment());
  auto app = std::make_unique<MacNativeApp>();
  try {
    char* first_argument[] = {argv[0], nullptr};
    app->init(1, first_argument);
    load_configuration_files(*app);
  } catch (const Poco::Exception& e) {
    std::cerr << "Quorlin Connect cannot start: " << e.displayText()
              << "\nReinstall the application or repair its configuration files.\n";
    return 1;
  }
  return app->run();
}

}  // namespace qrl::shell
