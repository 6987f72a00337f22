// The one piece of the test support the KovaSim driver uses, for this
// executable, which links neither the support library nor the agent's core.

#include "TestEnvironment.h"

namespace qrl::testing {

std::string tools_dir() {
  return QRL_TOOLS_DIR;
}

}  // namespace qrl::testing
