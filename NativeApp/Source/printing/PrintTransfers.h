#pragma once

// The print path's two trips to the network: the download of an "image-url"
// image before its job, and the postback after a job printed. A print
// manager is given them; tests and tools give stand-ins that stay off the
// network.

#include "base/Text.h"
#include "printing/PrintStatus.h"

#include <functional>
#include <string>

namespace qrl {

struct PrintTransfers {
  // The whole body of `url` into `image`, or why it could not be had.
  std::function<PrintStatus(const std::string& url, bytes& image)> download_image;
  // Tells `url` that the job printed: a POST of `body`, or a GET without
  // one. False, after a log line, when it could not be told.
  std::function<bool(const std::string& url, const std::string& body)> post_back;
};

// Both over the network (net/), with the agent's connection settings: http
// or https only, the peer of an https address verified, at most 64 MiB of
// image.
PrintTransfers network_transfers();

}  // namespace qrl
