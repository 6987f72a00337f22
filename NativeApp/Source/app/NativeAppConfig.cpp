// Finding, loading and layering the configuration files, and the addresses
// derived from them.

#include "app/NativeAppConfig.h"

#include "agent/AgentOptions.h"
#include "app/NativeApp.h"
#include "logging/NativeAppLogging.h"
#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"
#include "printing/PrintCommandKeys.h"
#include "product/PlatformInfo.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/JSONConfiguration.h>

#include <algorithm>

namespace qrl {
namespace {

// A configuration file can redirect every address, turn verification off and
// name the programs the agent starts: only files that no other user can have
// written are read.
std::string read_without_bom(const std::string& path) {
  std::string text = platform::read_trusted_file(path);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

// An array or a scalar parses, but every later read of the layered
// configuration would then fail: such a file is refused like a broken one.
Poco::JSON::Object::Ptr parse_object(const std::string& text) {
  Poco::Dynamic::Var root = Poco::JSON::Parser().parse(text);
  if (root.type() != typeid(Poco::JSON::Object::Ptr))
    throw Poco::SyntaxException("the file does not hold a JSON object");
  Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
  if (object.isNull()) throw Poco::SyntaxException("the file does not hold a JSON object");
  return object;
}

bool find_upwards(Poco::Path folder, const std::string& relative, std::string& found) {
  folder.makeDirectory();
  while (true) {
    Poco::Path candidate(folder, relative);
    if (Poco::File(candidate).exists()) {
      const std::string problem = platform::trust_problem(candidate.toString());
      if (problem.empty()) {
        found = candidate.toString();
        return true;
      }
      QRL_ERROR("Configuration file %s skipped: %s", candidate.toString().c_str(), problem.c_str());
    }
    if (folder.depth() == 0) return false;
    folder.popDirectory();
  }
}

}  // namespace

bool load_config_file(Poco::Util::Application& app, const std::string& path) {
  try {
    Poco::AutoPtr<Poco::Util::JSONConfiguration> layer(
        new Poco::Util::JSONConfiguration(parse_object(read_without_bom(path))));
    app.config().add(layer, Poco::Util::Application::PRIO_DEFAULT);
    return true;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Error reading configuration file %s: %s", path.c_str(), e.displayText().c_str());
    return false;
  }
}

bool find_config_file(Poco::Util::Application& app, std::string& path) {
  Poco::Path candidate(path);
  if (candidate.isAbsolute()) return true;
  // The framework's own search (the application's folder and its parents) is
  // the same walk as this one from the executable's folder.
  const std::string executable = app.config().getString("application.path", "");
  if (executable.empty()) return false;
  return find_upwards(Poco::Path(executable).parent(), path, path);
}

void load_application(NativeApp& app, const std::string& program_path) {
  scoped_os_logger trace("load_application");
  set_brand(brand_from_environment());
  std::string argument = program_path;
  char* arguments[] = {&argument[0], nullptr};
  app.init(1, arguments);
  // The framework takes the path the program was started by, which is the
  // /usr/bin link (outside the application folder, whose Resources and
  // helper are found from it) or whatever argv[0] the starter chose: the
  // running file decides instead.
  const std::string path = platform::executable_path();
  if (!path.empty()) {
    app.config().setString("application.path", path);
    app.config().setString("application.dir", platform::folder_text(path));
  }
  load_configuration_files(app);
  AgentOptions options = read_agent_options(app.config());
  set_log_content(options.log_content);
  app.agent().set_options(std::move(options));
}

void load_configuration_files(Poco::Util::Application& app) {
  std::string bundle_file = configuration_file();
  if (find_config_file(app, bundle_file) && !load_config_file(app, bundle_file))
    throw Poco::RuntimeException("Could not load config file: " + bundle_file);

  // The machine's own file: the one a deployment edits, kept by upgrades,
  // which replace the application folder's.
  const std::string system_file =
      platform::join_path(platform::system_config_folder(), "NativeApp.json");
  if (Poco::File(system_file).exists()) load_config_file(app, system_file);

  const std::string name = user_name();
  std::string user_file = name + ".json";
  if (!name.empty() && find_config_file(app, user_file)) load_config_file(app, user_file);

  const std::string sso_file = brand_folder() + "SSO.json";
  if (Poco::File(sso_file).exists()) load_config_file(app, sso_file);

  // Said at every start: an installed agent has no keys until its deployment
  // configures them, and would otherwise fail only at the first label.
  const PrintCommandKeys keys = PrintCommandKeys::from_config(app.config());
  if (!keys.usable()) QRL_ERROR("%s", keys.unavailable_text().c_str());
}

bool sso_login_url(Poco::Util::Application& app, std::string& url) {
  Poco::Util::AbstractConfiguration& config = app.config();
  if (!config.has("QRLConnectInstallerPath")) return false;
  try {
    const std::string installer = config.getString("QRLConnectInstallerPath");
    Poco::RegularExpression pattern("-sso-(.+)-sso");
    std::vector<std::string> groups;
    if (pattern.split(installer, groups) < 2) return false;
    const std::string& company = groups[1];
    QRL_INFO("SSO: CompanyName=%s", company.c_str());
    std::string address = config.getString("urls.sso_login_url");
    Poco::RegularExpression("<company-name>")
        .subst(address, company, Poco::RegularExpression::RE_NO_VARS);
    url = address;
    QRL_INFO("SSO: URL=%s", url.c_str());
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool transfer_authenticator(const std::string& url, std::string& authenticator) {
  // The query only, as the address parses: neither the fragment nor another
  // part of the address hands an authenticator over.
  std::string query;
  try {
    query = Poco::URI(url).getRawQuery();
  } catch (const Poco::Exception&) {
    return false;
  }
  bool found = false, sso = false;
  for (size_t start = 0; start <= query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string parameter = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = parameter.find('=');
    if (equals == std::string::npos || equals + 1 == parameter.size()) continue;
    const std::string name = parameter.substr(0, equals);
    if (!found && Poco::icompare(name, "transferauthenticator") == 0) {
      authenticator = parameter.substr(equals + 1);
      found = true;
    } else if (Poco::icompare(name, "sso") == 0) {
      sso = true;
    }
  }
  return found && sso;
}

}  // namespace qrl
