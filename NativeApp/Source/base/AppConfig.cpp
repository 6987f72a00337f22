/*
 * Holds the application's configuration behind an atomic pointer, so any thread reads the latest
 * one set. Until one is set, or after it is cleared, reads fall back to a lazily built
 * process-wide configuration.
 */
#include "base/AppConfig.h"

#include <Poco/Util/MapConfiguration.h>

#include <atomic>

namespace qrl {
namespace {

std::atomic<Poco::Util::LayeredConfiguration*> g_config{nullptr};

Poco::Util::LayeredConfiguration& fallback_config() {
  static Poco::AutoPtr<Poco::Util::LayeredConfiguration> config = [] {
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> layered(new Poco::Util::LayeredConfiguration);
    // The one writeable map layer, at priority 0, takes the tests' setString/setBool calls.
    layered->addWriteable(new Poco::Util::MapConfiguration, 0);
    return layered;
  }();
  return *config;
}

}  // namespace

Poco::Util::LayeredConfiguration& app_config() {
  Poco::Util::LayeredConfiguration* config = g_config.load();
  return config ? *config : fallback_config();
}

void set_app_config(Poco::Util::LayeredConfiguration* config) {
  g_config.store(config);
}

}  // namespace qrl
