#pragma once

// Configuration loading: the bundle's file, the user's, the single-sign-on
// file, and what the sign-in reads from them.

#include <string>

namespace Poco {
namespace Util {
class Application;
}  // namespace Util
}  // namespace Poco

namespace qrl {

class NativeApp;

// Readies the application a front end runs: sets the process brand from
// BRAND, starts `app` with program_path as its only argument, points it at
// the running program file, loads the configuration files and gives the
// application's agent the options they hold. Throws Poco::Exception when the
// shipped configuration cannot be loaded.
void load_application(NativeApp& app, const std::string& program_path);

// Loads "NativeApp.json" of the bundle (throws Poco::RuntimeException
// "Could not load config file: <path>" when it cannot), then the machine's
// NativeApp.json in platform::system_config_folder(), then the user's file
// found by search, then "SSO.json" in the brand folder; later files win.
void load_configuration_files(Poco::Util::Application& app);
bool load_config_file(Poco::Util::Application& app, const std::string& path);
bool find_config_file(Poco::Util::Application& app, std::string& path);

// The single-sign-on login page for the installer's company, when configured.
bool sso_login_url(Poco::Util::Application& app, std::string& url);
// The transfer authenticator of a URL's query (the first non-empty
// "transferauthenticator" parameter, names in any letter case, still
// percent-encoded); true only when a non-empty "sso" parameter is in the
// query too (the authenticator is set either way). The fragment and the rest
// of the address are not looked at.
bool transfer_authenticator(const std::string& url, std::string& authenticator);

}  // namespace qrl
