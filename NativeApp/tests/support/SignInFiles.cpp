#include "SignInFiles.h"
#include "base/json/JsonText.h"
#include "product/PlatformInfo.h"

#include "TestEnvironment.h"

#include <Poco/JSON/Parser.h>

namespace qrl::testing {

Poco::AutoPtr<KOVAV3Data> read_settings(const std::string& folder) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(folder));
  store->load();
  return store;
}

Poco::JSON::Object::Ptr sim_configuration(const KovaSim& sim) {
  Poco::JSON::Object::Ptr configuration = new Poco::JSON::Object;
  configuration->set("urls", sim.urls());
  Poco::JSON::Object::Ptr connection = new Poco::JSON::Object;
  connection->set("ca_file", sim.ca_file());
  configuration->set("connection", connection);
  // The simulated scale, not the USB library of the plug-in folder.
  Poco::JSON::Object::Ptr chrome = new Poco::JSON::Object;
  chrome->set("plugin_path_linux", app_root() + "/tools/scale-sim/");
  configuration->set("chrome", chrome);
  // The shipped configuration holds no keys; the agent prints and answers
  // "securityAsset" with the development set, as kova-sim's commands are sealed.
  const Poco::JSON::Object::Ptr keys =
      Poco::JSON::Parser()
          .parse(read_file(source_root() + "/NativeApp/resources-dev/development-keys.json"))
          .extract<Poco::JSON::Object::Ptr>();
  configuration->set("security", keys->getObject("security"));
  return configuration;
}

void write_sso_file(const std::string& brand_folder, const Poco::JSON::Object::Ptr& configuration) {
  write_file(brand_folder + "/SSO.json", json_to_text(configuration, 0, -1));
}

}  // namespace qrl::testing
