#pragma once

// The print command language: the deciphered text of a "print" argument, e.g.
//
//   print-image from png-image to printer(!Label!1!, 203, "Roll", "4x6", 4,6, landscape)
//     : <postback URL, Base64> : <postback body, Base64> : <image, Base64>
//
// PrintCommandParser reads it into a QRLPrintCommand.

#include "printing/PrintOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrl {

enum print_source_t : int32_t {
  source_none = 0,
  source_image_url = 1,
  source_png_image = 2,
  source_gif_image = 3,
  source_jpg_image = 4,
};

// "none", "image-url", "png-image", "gif-image", "jpg-image", else "unknown".
std::string print_source_name(int32_t source);

struct QRLPrintCommand {
  int32_t print_source = source_none;
  // The PrintOptions fields a command sets.
  std::string printer_id;
  uint32_t dpi = 0;
  std::string tray_id;
  std::string paper_id;
  double paper_width = 0;
  double paper_height = 0;
  int32_t orientation = orientation_default;
  uint32_t printer_index = 0;  // which printer of that name or id, 0 = the first
  std::string postback_url;    // decoded
  std::string postback_body;   // Base64, as written
  std::string print_content;   // Base64, as written
  bytes content;               // print_content decoded
};

class PrintCommandParser {
 public:
  // Parses `length` bytes of `text`. Logs "PrintCommandParser::parse(%s)".
  // On success fills `command` (decoding the postback URL and the content) and
  // returns true; either way `stop` is the offset where parsing stopped.
  // A null text throws std::invalid_argument("null print command").
  static bool parse(const char* text, size_t length, QRLPrintCommand& command, size_t& stop);
  static bool parse(const std::string& text, QRLPrintCommand& command, size_t& stop) {
    return parse(text.data(), text.size(), command, stop);
  }
};

}  // namespace qrl
