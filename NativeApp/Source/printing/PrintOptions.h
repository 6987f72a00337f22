#pragma once

// The record that carries one print from the print command to the print job,
// and the two services the plug-in interface lends to the print path: the
// postback after a printed job and the download of an "image-url" image.

#include "base/PrintTypes.h"
#include "base/Text.h"

#include <cstdint>
#include <string>

namespace qrl {

class IPrintJobNotification;

struct PrintOptions {
  std::string printer_id;  // printer name or id as written in the command
  std::string tray_id;
  std::string paper_id;
  double paper_width = 0;  // a custom paper size when both are greater than 0
  double paper_height = 0;
  Margins margins;
  int32_t margin_override = 0;
  uint32_t dpi = 0;  // 0: the job's default resolution
  int32_t orientation = orientation_default;
  int32_t format = image_format_none;
  std::string postback_url;
  std::string postback_body;
  // Told after a job printed without error; not owned, may be null.
  IPrintJobNotification* notification = nullptr;
};

// Implemented by the plug-in interface: the postback after a printed job.
class IPrintJobNotification {
 public:
  virtual ~IPrintJobNotification() = default;
  // 0 for success; any other value fails the print status.
  virtual uint16_t print_completed(const PrintOptions& options) = 0;
};

// An "image-url" print waiting for its image.
struct PrintDownloadJob {
  std::string url;
  PrintOptions options;
  bytes data;  // filled by BrowserUtil::geturlnotify
};

// Implemented by the plug-in interface: fetches an image URL.
class BrowserUtil {
 public:
  virtual ~BrowserUtil() = default;
  // Fills job->data with the whole body of url, synchronously, on the calling
  // thread. Failures throw a standard exception whose text ends up in the print
  // status ("failed: <text>").
  virtual void geturlnotify(const std::string& url, PrintDownloadJob* job) = 0;
};

// What the plug-in interface hands to print_image.
struct external_ops {
  IPrintJobNotification& notification;
  BrowserUtil& browser;
};

}  // namespace qrl
