#pragma once

// The record that carries one print from the print command to the print job,
// and the two services the plug-in interface lends to the print path: the
// postback after a printed job and the download of an "image-url" image.

#include <cstdint>
#include <string>

namespace qrl {

using bytes = std::string;  // raw bytes held in a std::string (as in LocalStorage.h)

enum print_orientation : int32_t {
  orientation_default = 0,
  orientation_portrait = 1,
  orientation_landscape = 2,
};

enum image_format : int32_t {
  image_format_none = 0,
  image_format_png = 1,
  image_format_jpeg = 2,
  image_format_gif = 3,
};

// The sides a paper of its own size may have, in inches. CUPS takes sizes in
// whole hundredths of a millimetre and multiplies them by 1000 in an int when
// it names them: 845 inches is the last whole inch that still fits.
constexpr double min_custom_paper_inches = 0.01;
constexpr double max_custom_paper_inches = 845;

// Lengths in inches.
struct Margins {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool valid = false;  // false when the source had no margins

  bool operator==(const Margins& other) const {
    return top == other.top && left == other.left && bottom == other.bottom &&
           right == other.right && valid == other.valid;
  }
  bool operator!=(const Margins& other) const { return !(*this == other); }
};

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
