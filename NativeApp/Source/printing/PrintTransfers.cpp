/*
 * Supplies the network side of printing. network_transfers bundles two functions: one downloads an
 * image over http or https under a byte cap, and the other sends a print's postback. Both catch
 * Poco and standard exceptions. The download turns such an exception into a failed PrintStatus
 * carrying its text, while the postback logs it and returns false.
 */
#include "printing/PrintTransfers.h"

#include "base/Trace.h"
#include "logging/NativeAppLogging.h"
#include "net/QRLNetUtils.h"
#include "printing/ImageFormat.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <sstream>

namespace qrl {
namespace {

// Returns true once any response arrives, whatever its HTTP status; returns false when the URL,
// the scheme, the connection or the exchange throws.
bool post_back(const std::string& url, const std::string& body) {
  scoped_os_logger trace("PrintTransfers::post_back");
  try {
    const Poco::URI uri(url);
    QRL_INFO("Postback URL:  %s", uri.toString().c_str());
    QRL_INFO("Postback Host: %s", uri.getHost().c_str());
    QRL_INFO("Postback Data: %s", request_target(uri, true).c_str());
    // The URL's scheme decides: an http postback goes in the clear, an https
    // one over TLS with the peer verified like every other.
    const bool secure = Poco::icompare(uri.getScheme(), "https") == 0;
    // Any other scheme throws here and is caught below, so the postback returns false.
    if (!secure && Poco::icompare(uri.getScheme(), "http") != 0)
      throw Poco::InvalidArgumentException("the postback URL is neither http nor https",
                                           uri.getScheme());
    // Stays null for http, so the session is opened without TLS.
    Poco::Net::Context::Ptr context;
    if (secure) context = CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
    client_session session = CreateClientSession(uri, context);
    // With a body (the print command's text, as it carried it) the postback
    // is a POST of that body, without one a GET.
    Poco::Net::HTTPRequest request(
        body.empty() ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_POST,
        request_target(uri, true), Poco::Net::HTTPMessage::HTTP_1_1);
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
    return true;
  } catch (const Poco::Exception& e) {
    QRL_ERROR("Postback failed: %s", e.displayText().c_str());
  } catch (const std::exception& e) {
    QRL_ERROR("Postback failed: %s", e.what());
  }
  return false;
}

// Refuses any scheme other than http and https with a status naming the URL. Fetch enforces the
// k_max_image_bytes cap, and image is written only after the whole body arrived.
PrintStatus download_image(const std::string& url, bytes& image) {
  QRL_INFO("geturlnotify(%s)", url.c_str());
  try {
    const Poco::URI uri(url);
    if (Poco::icompare(uri.getScheme(), "http") != 0 &&
        Poco::icompare(uri.getScheme(), "https") != 0)
      return PrintStatus::failed("only http and https images can be printed: " + uri.toString());
    fetch_rules rules;
    rules.what = "the image download";
    rules.http_allowed = true;
    rules.max_bytes = k_max_image_bytes;
    std::ostringstream body;
    Fetch(url, body, rules);
    QRL_INFO("print image downloaded");
    image = bytes(body.str());
    return {};
  } catch (const Poco::Exception& e) {
    return PrintStatus::failed(e.displayText());
  } catch (const std::exception& e) {  // no memory for the image
    return PrintStatus::failed(e.what());
  }
}

}  // namespace

PrintTransfers network_transfers() {
  // Aggregate order must match PrintTransfers: the download function first, then the postback.
  return {download_image, post_back};
}

}  // namespace qrl
