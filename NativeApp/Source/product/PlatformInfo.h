#pragma once

// Facts about the installation: brand, version, names, derived folders, and
// a pseudo-random number source.

#include <Poco/Path.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl {

// --- brand -----------------------------------------------------------------------

enum brand_t { brand_none = 0, brand_quorlin = 1, brand_belvane = 2 };

// Set once (the same brand again is allowed). Violations throw
// Poco::AssertionViolationException.
void set_brand(brand_t brand);
brand_t brand();                   // asserts that a brand was set
std::string brand_display_name();  // "Belvane" for brand 2, else "Quorlin"
// The brand a BRAND value names: "belvane" in any letter case or "2" give
// brand_belvane, anything else (or nothing) brand_quorlin.
brand_t brand_from_text(const std::string& value);
// The brand named by the environment variable BRAND.
brand_t brand_from_environment();
// For tests only: back to brand_none.
void reset_brand_for_tests();

// --- names and version -------------------------------------------------------------

std::string application_version();  // the CMake project version
std::string notice_text();          // the legal notice of the product
std::string device_name();          // the computer name; empty when unknown
std::string user_name();            // login name of the real user; empty when unknown

// --- folders -------------------------------------------------------------------------

std::string home_folder();
std::string temp_folder();
// $XDG_DATA_HOME/<brand>, default $HOME/.local/share/<brand>; created (0755)
// when missing, the path is returned even when that fails.
std::string brand_folder();
// The folder of the running executable ("application.path"), or of
// executable_path() when no application is running. Ends with "/".
std::string executable_folder();
// "chrome.plugin_path_linux" (default <root>/Resources/, beside the
// executable's folder), its last "MacOS" replaced by "Resources".
std::string plugin_folder();
// <root>/Resources/NativeApp.json: executable folder, one level up, Resources.
std::string configuration_file();
// A file of the application folder: the executable's folder, one level up,
// then `folder`.
std::string application_file(const std::string& folder, const std::string& name);
// $XDG_STATE_HOME/<name>, default $HOME/.local/state/<name>; name from
// "Resources.Log_folder_Name" (default "Quorlin").
std::string log_folder();

// --- randomness ----------------------------------------------------------------------

// A value in 0..n-1 (0 when n is 0); seeded from the processor clock on first use.
uint32_t random(uint32_t n);

}  // namespace qrl
