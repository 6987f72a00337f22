// The network work of the plug-in interface: the self-update.

#include "commands/plugin_interface_mac.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "platform/ChildProcess.h"
#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace qrl {
namespace {

constexpr Poco::Int64 k_default_update_bytes = 512ll * 1024 * 1024;
const char* const k_update_folder_prefix = "quorlin-update-";

// Under the user's cache folder, which only the user can reach: another user
// can neither plant a folder there nor swap one for a link.
std::string update_parent() {
  return platform::cache_folder("quorlin-connect");
}

void remove_folder(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  // What fails is left for the next start.
  platform::remove_private_folders(folder.substr(0, slash), folder.substr(slash + 1));
}

}  // namespace

std::string self_update_file_name(const std::string& url) {
  const std::string name = url.substr(url.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return name;
}

bool plugin_interface_mac::self_update(const std::string& url, const std::string& file_name) {
  QRL_INFO("SelfUpdate(\"%s\", \"%s\")", url.c_str(), file_name.c_str());
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos) {
    QRL_ERROR("SelfUpdate refused: \"%s\" is not a plain file name", file_name.c_str());
    return false;
  }
  Poco::Util::AbstractConfiguration& config = app_config();
  fetch_rules rules;
  rules.what = "the update";
  rules.http_allowed = false;
  rules.max_bytes = static_cast<size_t>(
      std::max<Poco::Int64>(0, config.getInt64("self_update.max_bytes", k_default_update_bytes)));
  rules.deadline = Poco::Timespan(config.getInt("self_update.timeout_seconds", 1800), 0);
  // A fresh private folder: nobody can plant or swap the installer.
  const std::string folder = platform::make_private_folder(update_parent(), k_update_folder_prefix);
  const std::string target = folder + "/" + file_name;
  if (!DownloadFile(url, target, download_overwrite | download_create_folder, rules)) {
    remove_folder(folder);
    return false;
  }
  const std::string opener = config.getString("self_update.open_command", "xdg-open");
  QRL_INFO("calling %s \"%s\"", opener.c_str(), target.c_str());
  platform::child_program program;
  program.argv = {opener, target};
  std::string failure;
  const pid_t child = platform::start_child(program, failure);
  if (child < 0) {
    QRL_ERROR("%s could not be started: %s", opener.c_str(), failure.c_str());
    remove_folder(folder);
    return false;
  }
  // The installer runs on its own: neither this thread nor quitting waits
  // for it. The download stays until the next start: an opener such as
  // xdg-open hands the file to an installer and ends at once, before the
  // installer has read it.
  std::thread([child] { platform::wait_child(child); }).detach();
  return true;
}

void remove_update_folders() {
  int removed = platform::remove_private_folders(update_parent(), k_update_folder_prefix);
  // Where earlier versions downloaded: only what is this user's own and
  // private there is touched.
  const std::string tmp = platform::environment("TMPDIR");
  removed += platform::remove_private_folders(tmp.empty() ? "/tmp" : tmp, k_update_folder_prefix);
  if (removed > 0) QRL_INFO("%d old update download folders removed", removed);
}

}  // namespace qrl
