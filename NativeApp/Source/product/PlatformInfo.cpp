/*
 * Answers installation facts for the rest of the program. The brand is kept in one process-wide
 * atomic: set_brand fills it once and brand() reads it. Names, version and folders come from the
 * platform layer and from app_config(). configuration_file() and plugin_folder() both start from
 * executable_folder(), so the "application.path" setting steers all three. random() keeps its own
 * locked generator, which is built on the first call.
 */
#include "product/PlatformInfo.h"

#include "Version.h"
#include "base/AppConfig.h"
#include "platform/MachineFacts.h"

#include <Poco/Bugcheck.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace qrl {
namespace {

// Holds brand_none until set_brand runs; reset_brand_for_tests() puts it back so each test starts
// with no brand set.
std::atomic<brand_t> g_brand{brand_none};

}  // namespace

void set_brand(brand_t value) {
  poco_assert_msg(value == brand_quorlin || value == brand_belvane,
                  "brand == brand_quorlin || brand == brand_belvane");
  // A repeated call with the same brand passes the second assertion. A different brand after the
  // first one raises Poco::AssertionViolationException before the store, so the stored value
  // stays.
  brand_t current = g_brand.load();
  poco_assert_msg(current == brand_none || current == value,
                  "m_brand == brand_none || m_brand == brand");
  g_brand.store(value);
}

brand_t brand() {
  const brand_t current = g_brand.load();
  poco_assert_msg(current == brand_quorlin || current == brand_belvane,
                  "m_brand == brand_quorlin || m_brand == brand_belvane");
  return current;
}

std::string brand_display_name() {
  // Reads without asserting, so an unset brand still gives "Quorlin".
  return g_brand.load() == brand_belvane ? "Belvane" : "Quorlin";
}

brand_t brand_from_text(const std::string& value) {
  // Compares whole strings: "Belvane " with a trailing space, or "02", gives brand_quorlin.
  return Poco::icompare(value, "belvane") == 0 || value == "2" ? brand_belvane : brand_quorlin;
}

brand_t brand_from_environment() {
  return brand_from_text(platform::environment("BRAND"));
}

void reset_brand_for_tests() {
  g_brand.store(brand_none);
}

std::string application_version() {
  return QRL_APPLICATION_VERSION;
}

std::string notice_text() {
  return "Copyright (c) 2026 Quorlin. All rights reserved. Prints postage only for the signed-in "
         "account.";
}

std::string device_name() {
  return platform::computer_name();
}
std::string user_name() {
  return platform::user_name();
}

std::string home_folder() {
  return platform::home_folder();
}

std::string temp_folder() {
  return Poco::Path::temp();
}

std::string brand_folder() {
  const std::string folder = platform::brand_support_folder(
      g_brand.load() == brand_belvane ? brand_belvane : brand_quorlin, true);
  // Adds the trailing slash only to a non-empty path, so an empty answer stays empty.
  return folder.empty() ? folder : folder + "/";
}

std::string executable_folder() {
  Poco::Util::LayeredConfiguration& config = app_config();
  std::string path = config.getString("application.path", "");
  if (path.empty()) path = platform::executable_path();
  return platform::folder_text(path);
}

std::string plugin_folder() {
  // The executable sits in <root>/bin; its plug-ins in <root>/Resources.
  Poco::Path resources(configuration_file());
  // Drops "NativeApp.json", leaving the Resources folder with its trailing slash, e.g.
  // "/opt/quorlin/Resources/".
  resources.setFileName("");
  std::string folder = app_config().getString("chrome.plugin_path_linux", resources.toString());
  const size_t at = folder.rfind("MacOS");
  // Only the last "MacOS" is swapped: "/Apps/Q.app/Contents/MacOS/" becomes
  // "/Apps/Q.app/Contents/Resources/". A path without it is returned as configured.
  if (at != std::string::npos) folder.replace(at, 5, "Resources");
  return folder;
}

std::string application_file(const std::string& folder, const std::string& name) {
  Poco::Path path(executable_folder());
  path.makeDirectory();
  // For "/opt/quorlin/bin/" the depth is 3, so popping gives "/opt/quorlin/" and the result
  // "/opt/quorlin/<folder>/<name>". At the root nothing is popped.
  if (path.depth() > 0) path.popDirectory();
  path.pushDirectory(folder);
  path.setFileName(name);
  return path.toString();
}

std::string configuration_file() {
  return application_file("Resources", "NativeApp.json");
}

std::string log_folder() {
  return platform::state_folder(app_config().getString("Resources.Log_folder_Name", "Quorlin")) +
         "/";
}

uint32_t random(uint32_t n) {
  static std::mutex lock;
  static std::minstd_rand generator(
      static_cast<unsigned>(platform::processor_clock_ms() ^ std::random_device{}()));
  // Returns before taking the lock and before the modulo below, which would divide by zero.
  if (n == 0) return 0;
  std::lock_guard<std::mutex> guard(lock);
  // The modulo maps the generator's output onto 0..n-1, e.g. n = 7 gives 0 to 6.
  return static_cast<uint32_t>(generator() % n);
}

}  // namespace qrl
