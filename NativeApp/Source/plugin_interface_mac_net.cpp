// The network work of the plug-in interface: the postback after a print,
// the download of an "image-url" image and the self-update.

#include "plugin_interface_mac.h"

#include "AppConfig.h"
#include "NativeAppLogging.h"
#include "QRLNetUtils.h"
#include "platform/FileAppend.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Process.h>
#include <Poco/String.h>

namespace qrl {
namespace {

// 64 * 1024 * 1024 bytes, the 64 MiB named in the error messages.
constexpr size_t k_max_image_bytes = 64u * 1024 * 1024;
// After five redirects a further 3xx reply is no longer followed and fails as a non-200 status.
constexpr int k_max_redirects = 5;

// Path and query, plus any fragment; an empty result becomes "/".
std::string target_of(const Poco::URI& uri) {
  std::string target = uri.getPathAndQuery();
  if (!uri.getFragment().empty()) target += "#" + uri.getFragment();
  return target.empty() ? "/" : target;
}

bool is_web_scheme(const Poco::URI& uri) {
  return Poco::icompare(uri.getScheme(), "http") == 0 ||
         Poco::icompare(uri.getScheme(), "https") == 0;
}

// Reads the body, refusing more than k_max_image_bytes before it is all in.
bytes read_bounded(std::istream& in, const Poco::Net::HTTPResponse& response) {
  // A declared Content-Length is checked before any reading. Counting during the read also covers
  // replies with no length or a wrong one.
  if (response.hasContentLength() &&
      response.getContentLength64() > static_cast<Poco::Int64>(k_max_image_bytes))
    throw std::runtime_error("the image is larger than 64 MiB");
  bytes data;
  char buffer[8192];
  // The last partial chunk fails read but still has gcount bytes, so it is appended before the
  // loop ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(in.gcount()));
    if (data.size() > k_max_image_bytes)
      throw std::runtime_error("the image is larger than 64 MiB");
  }
  return data;
}

}  // namespace

uint16_t plugin_interface_mac::print_completed(const PrintOptions& options) {
  scoped_os_logger trace("plugin_interface_mac::print_completed");
  // With no postback URL there is nothing to do, and the call counts as success.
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
    Poco::Net::Context::Ptr context =
        CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
    // The postback always goes over TLS, whatever the URL's scheme says.
    client_session session = CreateClientSession("https", uri.getHost(), uri.getPort(), context);
    // GET when there is no body, POST otherwise.
    Poco::Net::HTTPRequest request(options.postback_body.empty()
                                       ? Poco::Net::HTTPRequest::HTTP_GET
                                       : Poco::Net::HTTPRequest::HTTP_POST,
                                   target_of(uri), Poco::Net::HTTPMessage::HTTP_1_1);
    SendRequest(session, request);
    Poco::Net::HTTPResponse response;
    std::string body;
    // Any HTTP status is only logged and returns 0; only an exception gives 1.
    const int status = ReceiveResponse(session, response, body);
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
  // With no job there is nowhere to put the data, so nothing is fetched.
  if (job == nullptr) return;
  try {
    Poco::URI uri(url);
    for (int redirects = 0;; ++redirects) {
      // The scheme is checked on every pass, so a redirect to another scheme is refused too.
      if (!is_web_scheme(uri))
        throw std::runtime_error("only http and https images can be printed: " + uri.toString());
      client_session session = CreateClientSession(
          uri, CreateSslContext(Poco::Net::Context::TLSV1_2_CLIENT_USE, verification_mode()));
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target_of(uri),
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      SendRequest(session, request);
      Poco::Net::HTTPResponse response;
      std::istream& in = session->receiveResponse(response);
      const int status = response.getStatus();
      if (status >= 300 && status < 400 && response.has("Location") &&
          redirects < k_max_redirects) {
        // A relative Location is resolved against the current URI; an absolute one replaces it.
        uri.resolve(response.get("Location"));
        continue;
      }
      if (status != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("the image download answered " + std::to_string(status) + " " +
                                 response.getReason());
      job->data = read_bounded(in, response);
      break;
    }
    QRL_INFO("print image downloaded");
  } catch (const Poco::Exception& e) {
    // Poco errors become std::runtime_error, so callers catch one kind; other standard exceptions
    // pass through unchanged.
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
  // The same plain-name rule as self_update_file_name, so the file cannot leave the temp folder.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos) {
    QRL_ERROR("SelfUpdate refused: \"%s\" is not a plain file name", file_name.c_str());
    return false;
  }
  // A fresh private folder: nobody can plant or swap the installer.
  const std::string target =
      platform::make_private_temp_folder("quorlin-update-") + "/" + file_name;
  // If the download fails the opener never runs.
  if (!DownloadFile(url, target, download_overwrite | download_create_folder)) return false;
  // The opener is configurable and defaults to xdg-open. The target is passed as one argument, not
  // through a shell.
  const std::string opener = app_config().getString("self_update.open_command", "xdg-open");
  QRL_INFO("calling %s \"%s\"", opener.c_str(), target.c_str());
  try {
    // Waits for the opener to exit; a non-zero exit is logged and gives false.
    const int status = Poco::Process::launch(opener, {target}).wait();
    if (status != 0) QRL_ERROR("%s \"%s\" returned %d", opener.c_str(), target.c_str(), status);
    return status == 0;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("%s could not be started: %s", opener.c_str(), e.displayText().c_str());
    return false;
  }
}

}  // namespace qrl
