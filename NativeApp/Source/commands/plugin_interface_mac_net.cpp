// The network work of the plug-in interface: the postback after a print,
// the download of an "image-url" image and the self-update.

#include "commands/plugin_interface_mac.h"

#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "platform/ChildProcess.h"
#include "platform/FileAppend.h"
#include "platform/MachineFacts.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace qrl {
namespace {

constexpr size_t k_max_image_bytes = 64u * 1024 * 1024;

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

std::string target_of(const Poco::URI& uri) {
  std::string target = uri.getPathAndQuery();
  if (!uri.getFragment().empty()) target += "#" + uri.getFragment();
  return target.empty() ? "/" : target;
}

}  // namespace

uint16_t plugin_interface_mac::print_completed(const PrintOptions& options) {
  scoped_os_logger trace("plugin_interface_mac::print_completed");
  if (options.postback_url.empty()) {
    // Nothing to tell: the label printed, which is all that counts.
    QRL_INFO("No postback URL; nothing to post back");
    return 0;
  }
  try {
    const Poco::URI uri(options.postback_url);
    QRL_INFO("Postback URL:  %s", uri.toString().c_str());
    QRL_INFO("Postback Host: %s", uri.getHost().c_str());
    QRL_INFO("Postback Data: %s", target_of(uri).c_str());
    // The URL's scheme decides: an http postback goes in the clear, an https
    // one over TLS with the peer verified like every other.
    const bool secure = Poco::icompare(uri.getScheme(), "https") == 0;
    if (!secure && Poco::icompare(uri.getScheme(), "http") != 0)
      throw Poco::InvalidArgumentException("the postback URL is neither http nor https",
                                           uri.getScheme());
    Poco::Net::Context::Ptr context;
    if (secure) context = CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
    client_session session = CreateClientSession(uri, context);
    // With a body (the print command's text, as it carried it) the postback
    // is a POST of that body, without one a GET.
    const std::string& body = options.postback_body;
    Poco::Net::HTTPRequest request(
        body.empty() ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_POST,
        target_of(uri), Poco::Net::HTTPMessage::HTTP_1_1);
    if (body.empty()) {
      SendRequest(session, request);
    } else {
      request.setContentType("text/plain");
      request.setContentLength(static_cast<std::streamsize>(body.size()));
      SendRequest(session, request, body);
    }
    Poco::Net::HTTPResponse response;
    std::string answer;
    const int status =
        ReceiveResponse(session, response, answer, k_ignored_answer_bytes, beyond_bound::drop);
    QRL_INFO("postback status = %d %s", status, response.getReason().c_str());
    return 0;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Postback failed: %s", e.displayText().c_str());
  } catch (const std::exception& e) {
    QRL_ERROR("Postback failed: %s", e.what());
  }
  return 1;
}

void plugin_interface_mac::geturlnotify(const std::string& url, PrintDownloadJob* job) {
  QRL_INFO("geturlnotify(%s)", url.c_str());
  if (job == nullptr) return;
  try {
    const Poco::URI uri(url);
    if (Poco::icompare(uri.getScheme(), "http") != 0 &&
        Poco::icompare(uri.getScheme(), "https") != 0)
      throw std::runtime_error("only http and https images can be printed: " + uri.toString());
    fetch_rules rules;
    rules.what = "the image download";
    rules.http_allowed = true;
    rules.max_bytes = k_max_image_bytes;
    std::ostringstream image;
    Fetch(url, image, rules);
    job->data = bytes(image.str());
    QRL_INFO("print image downloaded");
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
}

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
