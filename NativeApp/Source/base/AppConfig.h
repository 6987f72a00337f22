#pragma once

// The application configuration every component reads, each read naming its
// key and default at the read site.

#include <Poco/Util/LayeredConfiguration.h>

namespace qrl {

// The configuration of the running application object; before one exists (and
// in unit tests) a process-wide layered configuration with one writeable map
// layer, so that tests can set keys with setString / setBool / setInt.
Poco::Util::LayeredConfiguration& app_config();
// Called by the application object with its configuration, and with nullptr
// when it is destroyed.
void set_app_config(Poco::Util::LayeredConfiguration* config);

}  // namespace qrl
