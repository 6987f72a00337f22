#pragma once

// Files of the sign-in tests: the settings file as the agent left it, and a
// configuration that points the agent at kova-sim.

#include "KovaSim.h"
#include "product/PlatformInfo.h"
#include "settings/LocalStorage.h"

#include <Poco/JSON/Object.h>

#include <string>

namespace qrl::testing {

// The settings store of folder, freshly read from its file.
Poco::AutoPtr<KOVAV3Data> read_settings(const std::string& folder);

// {"urls": <sim's addresses>, "connection": {"ca_file": <sim's CA>}}.
Poco::JSON::Object::Ptr sim_configuration(const KovaSim& sim);

// Writes configuration as SSO.json of the brand folder (the last file the
// agent layers, so its keys win).
void write_sso_file(const std::string& brand_folder, const Poco::JSON::Object::Ptr& configuration);

}  // namespace qrl::testing
