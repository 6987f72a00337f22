#pragma once

// The record that carries one print from the print command to the print job.

#include "base/PrintTypes.h"
#include "base/Text.h"

#include <cstdint>
#include <string>

namespace qrl {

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
  // After a job printed without error, a print command's postback goes to
  // postback_url (none when it is empty); a job of the agent's own has none.
  bool post_back = false;
  std::string postback_url;
  std::string postback_body;
};

}  // namespace qrl
