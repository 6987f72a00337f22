// The print command keys as the agent reads them, for tests (kept apart from
// PrintCommandMaker.cpp, which tools compile without the agent's code).

#include "PrintCommandMaker.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"

namespace qrl::testing {

PrintCommandKeyText development_print_keys() {
  return print_keys_from_file(source_root() + "/NativeApp/resources-dev/development-keys.json");
}

void use_print_keys(const PrintCommandKeyText& keys) {
  app_config().setString("security.print_command_key", keys.command_key);
  app_config().setString("security.print_auth_unwrap_key", keys.auth_unwrap_key);
  app_config().setString("security.print_auth_key_block", keys.auth_key_block);
}

}  // namespace qrl::testing
