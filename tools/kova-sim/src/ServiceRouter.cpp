/*
 * Maps each HTTPS request path, with its query removed, to a new handler. The WebSocket path gets
 * a WsHandler, the service paths get their ServiceHandlers factories, and anything else gets the
 * not-found handler; all of them share the one SimState.
 */
#include "ServiceRouter.h"

#include "ServiceHandlers.h"
#include "WsHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>

namespace kovasim {

bool path_under(const std::string& path, const std::string& prefix) {
  // Matches the prefix itself or prefix + "/": with prefix "/x", both "/x" and "/x/y" match but
  // "/xy" does not.
  return path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0;
}

Poco::Net::HTTPRequestHandler* ServiceRouter::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
  std::string path = Poco::URI(request.getURI()).getPath();
  // Exact paths compare the whole path, so adding a trailing slash to one of them falls through to
  // the not-found handler.
  if (path == kWsPath) return new WsHandler(_state);
  if (path == kAuthorizePath) return make_authorize_handler(_state);
  if (path_under(path, kOfflinePath)) return make_offline_handler(_state);
  if (path == kWebPostagePath) return make_webpostage_handler(_state);
  if (path == kLogPath) return make_log_handler(_state);
  if (path_under(path, kPostbackPath)) return make_postback_handler(_state, "https");
  if (path_under(path, kDownloadPath)) return make_download_handler(_state, "https");
  if (path == kWebPostagePage) return make_page_handler(_state);
  return make_not_found_handler(_state, "https");
}

}  // namespace kovasim
